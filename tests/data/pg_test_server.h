// A PostgreSQL server of the test's own: a cluster made by initdb in a scratch folder,
// listening on a Unix socket in that folder only, stopped and removed at the end. Run as
// the postgres user when the test runs as root (the server refuses root).
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "data/database_test_support.h"

namespace tabulon::test {

class PgTestServer {
public:
  PgTestServer() : FDir("pg") {
    const std::string bin = FindBin();
    if (bin.empty()) {
      FSkip = "PostgreSQL server binaries not found (Debian package postgresql)";
      return;
    }
    const std::string dir = FDir.Path().string();
    std::string as;
    if (geteuid() == 0) {
      if (std::system("id -u postgres >/dev/null 2>&1") != 0) {
        FSkip = "running as root and there is no postgres user to run the server";
        return;
      }
      std::system(("chown postgres: '" + dir + "'").c_str());
      as = "runuser -u postgres -- ";
    }
    FCtl = as + bin + "/pg_ctl -D '" + dir + "/data'";
    const std::string init = as + bin +
                             "/initdb -A trust -U postgres --no-sync --no-locale -E UTF8 -D '" +
                             dir + "/data' >'" + dir + "/initdb.log' 2>&1";
    if (std::system(init.c_str()) != 0) {
      FSkip = "initdb failed: " + FileBytes(FDir.Path() / "initdb.log");
      return;
    }
    const std::string start = FCtl + " -w -t 60 -l '" + dir + "/server.log' -o \"-k '" + dir +
                              "' -c listen_addresses='' -c fsync=off\" start >/dev/null 2>&1";
    if (std::system(start.c_str()) != 0) {
      FSkip = "the test server did not start: " + FileBytes(FDir.Path() / "server.log");
      return;
    }
    FRunning = true;
    // A test that is killed never reaches the destructor: a watcher stops the server and
    // removes the folder once this process is gone.
    const std::string watch = "(while kill -0 " + std::to_string(getpid()) +
                              " 2>/dev/null; do sleep 1; done; " + FCtl +
                              " -m immediate stop; rm -rf '" + dir + "') >/dev/null 2>&1 &";
    std::system(watch.c_str());
  }
  ~PgTestServer() { Stop(); }
  PgTestServer(const PgTestServer&) = delete;
  PgTestServer& operator=(const PgTestServer&) = delete;

  /// Why the server is not available; empty when it runs.
  const std::string& SkipReason() const { return FSkip; }
  /// key=value connection string of the superuser (or of `user`) on the socket.
  std::string ConnectionString(const std::string& user = "postgres") const {
    return "host=" + FDir.Path().string() + " dbname=postgres user=" + user;
  }
  /// The same as a postgresql:// URL.
  std::string Url(const std::string& user = "postgres") const {
    std::string host;
    for (char c : FDir.Path().string()) {
      host += c == '/' ? std::string("%2F") : std::string(1, c);
    }
    return "postgresql://" + user + "@" + host + "/postgres";
  }
  /// Runs SQL through psql as the superuser; answers psql's output (tuples only).
  std::string Psql(const std::string& sql) const {
    const std::string file = (FDir.Path() / "psql.sql").string();
    { std::ofstream(file) << sql; }
    if (geteuid() == 0) {
      std::system(("chown postgres: '" + file + "'").c_str());
    }
    const std::string out = (FDir.Path() / "psql.out").string();
    const std::string cmd = (geteuid() == 0 ? "runuser -u postgres -- " : "") + FindBin() +
                            "/psql -X -q -t -A -v ON_ERROR_STOP=1 -h '" + FDir.Path().string() +
                            "' -U postgres -d postgres -f '" + file + "' >'" + out + "' 2>&1";
    std::system(cmd.c_str());
    return FileBytes(out);
  }
  void Stop() {
    if (FRunning) {
      std::system((FCtl + " -m fast -w stop >/dev/null 2>&1").c_str());
      FRunning = false;
    }
  }

private:
  static std::string FindBin() {
    std::error_code ec;
    for (const char* v : {"17", "16", "15", "14", "13"}) {
      const std::string bin = std::string("/usr/lib/postgresql/") + v + "/bin";
      if (std::filesystem::exists(bin + "/initdb", ec)) {
        return bin;
      }
    }
    return "";
  }

  ScratchDir FDir;
  std::string FCtl;
  std::string FSkip;
  bool FRunning = false;
};

} // namespace tabulon::test
