// tabulondemo: starts the application object, shows the demo window and runs the event
// loop until the window is closed.
#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <cstdio>
#include <cstdlib>

#include "form1.h"

int main(int argc, char** argv) {
  // Without a display Qt would abort with a long explanation; one line is enough.
  const bool offscreen = qgetenv("QT_QPA_PLATFORM") == "offscreen";
  if (!offscreen && std::getenv("DISPLAY") == nullptr &&
      std::getenv("WAYLAND_DISPLAY") == nullptr) {
    std::fprintf(stderr, "tabulondemo: no display (set DISPLAY, or run it under xvfb-run)\n");
    return 1;
  }
  QApplication app(argc, argv);
  try {
    TForm1 form(QDir::cleanPath(QCoreApplication::applicationDirPath()));
    form.show();
    return app.exec();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tabulondemo: %s\n", e.what());
    return 1;
  }
}
