/*
 * Runs the window tests under Qt's offscreen platform, with one application initialised and titled
 * for the whole process.
 */
#include "window_fixture.h"

int WindowTestMain(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  testing::InitGoogleTest(&argc, argv);
  Gui::Application->Initialize(argc, argv);
  Gui::Application->SetTitle("Orvanteq");
  return RUN_ALL_TESTS();
}

int main(int argc, char** argv) {
  return WindowTestMain(argc, argv);
}
