"""What a new user does: a fresh virtual environment over Debian's packages,
`pip install --no-build-isolation ./python` from a copy of the source tree, no package
index asked, and a five-line script that fills a template from a DataFrame. Exit 77
(skipped) where venv, pip, pybind11 or pandas are missing.

    install_check.py SOURCE_DIR
"""
import os
import shutil
import subprocess
import sys
import tempfile

SCRIPT = '''
import pandas as pd, tabulon
orders = pd.DataFrame({"NO": [1, 2, 3], "AMOUNT": [10.5, 20.0, None]})
warnings = tabulon.fill("orders.xlsx", "orders-report.xlsx", values={"CUSTOMER": "Smith"},
                        datasets={"ORDERS": orders})
print(warnings)
'''


def skip(why):
    print("skipped: " + why)
    sys.exit(77)


def tracked_files(source):
    try:
        out = subprocess.run(["git", "-C", source, "ls-files", "-z"], check=True,
                             capture_output=True).stdout
        return [f for f in out.decode().split("\0") if f]
    except (OSError, subprocess.CalledProcessError):
        files = []
        for root, dirs, names in os.walk(source):
            dirs[:] = [d for d in dirs if not d.startswith(("build", "."))]
            files += [os.path.relpath(os.path.join(root, n), source) for n in names]
        return files


def main():
    source = os.path.abspath(sys.argv[1])
    for module in ("venv", "pandas", "openpyxl"):
        try:
            __import__(module)
        except ImportError:
            skip("python3-%s is not installed" % module)
    if not os.path.exists("/usr/share/cmake/pybind11") and not os.path.exists(
            "/usr/lib/cmake/pybind11"):
        skip("pybind11-dev is not installed")
    work = tempfile.mkdtemp(prefix="tabulon-install-")
    try:
        tree = os.path.join(work, "src")
        for f in tracked_files(source):
            if os.path.isfile(os.path.join(source, f)):
                os.makedirs(os.path.dirname(os.path.join(tree, f)), exist_ok=True)
                shutil.copy2(os.path.join(source, f), os.path.join(tree, f))
        venv = os.path.join(work, "venv")
        subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", venv], check=True)
        python = os.path.join(venv, "bin", "python")
        if subprocess.run([python, "-m", "pip", "--version"], capture_output=True).returncode:
            skip("pip is missing in the virtual environment (python3-pip)")
        env = dict(os.environ, TABULON_JOBS=os.environ.get("TABULON_JOBS", "4"),
                   CCACHE_BASEDIR=work, CCACHE_NOHASHDIR="1", PIP_NO_INDEX="1")
        env.pop("PYTHONPATH", None)
        env.pop("TABULON_PYTHON_DIR", None)
        subprocess.run([python, "-m", "pip", "install", "-q", "--no-build-isolation",
                        os.path.join(tree, "python")], check=True, env=env, cwd=work)
        import openpyxl

        book = openpyxl.Workbook()
        sheet = book.active
        for ref, value in {"A1": "Orders for <#CUSTOMER>", "A2": "<#table:ORDERS>",
                           "A3": "NO", "B3": "AMOUNT", "A5": "Total SUM(<#ORDERS.AMOUNT>)"}.items():
            sheet[ref] = value
        book.save(os.path.join(work, "orders.xlsx"))
        run = subprocess.run([python, "-c", SCRIPT], cwd=work, env=env, capture_output=True,
                             text=True)
        print(run.stdout, run.stderr)
        assert run.returncode == 0 and run.stdout.strip() == "[]"
        rows = list(openpyxl.load_workbook(os.path.join(work, "orders-report.xlsx")).active
                    .iter_rows(values_only=True))
        assert rows[0][0] == "Orders for Smith", rows
        assert [r[:2] for r in rows[1:4]] == [(1, 10.5), (2, 20), (3, None)], rows
        assert rows[5][0] == "Total 30.5", rows
        print("installed and filled")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
