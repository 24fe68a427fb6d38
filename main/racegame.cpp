// The program: runs every module's start-up step in dependency order, builds
// the application around the game object, runs it, and shuts down in reverse.
#include "framework/Brix.h"
#include "framework/BrixBackendSDL.h"
#include "framework/BrixXML.h"
#include "framework/Exception.h"
#include "framework/OpenGLBinding.h"
#include "game/GameMain.h"
#include "game/screens/ScreenGame.h"
#include "game/screens/ScreenLoadingGate.h"
#include "game/screens/ScreenMainMenu.h"
#include "game/screens/ScreenStartSplash.h"

#include <cstdio>
#include <memory>

// Start-up steps in dependency order; shutdown runs them backwards.
static void ModulesShutdown() {
  BrixXMLShutdown();
  OpenGLBindingShutdown();
  BrixShutdown();
}

int main() {
  BrixStartup();
  try {
    OpenGLBindingStartup();
    BrixXMLStartup();
  } catch (const Exception& Error) {
    std::printf("Main: %s\n", Error.what());
    std::fflush(stdout);
    ModulesShutdown();
    return 1;
  }

  TSDLApplicationConfiguration Configuration;
  Configuration.Title = "Tessivane";
  Configuration.ApplicationName = "Tessivane";
  Configuration.Fullscreen = true;

  int ExitCode = 0;
  try {
    auto Game = std::make_unique<TGameMain>();
    Game->CreateFirstScreen = CreateScreenStartSplash;
    // Escape during a race returns to the main menu through the loading gate.
    ScreenGameLeave = [] { ScreenChangeTo(CreateScreenMainMenu, false); };
    auto App = std::make_unique<TSDLApplication>(std::move(Game), &Configuration);
    App->Run();
    // Non-zero when a file the game needs failed it while it ran (reported
    // on standard output by Fail).
    ExitCode = App->ExitCode();
  } catch (const EApplicationStartup&) {
    // Already reported on standard output.
    ExitCode = 1;
  }
  ModulesShutdown();
  return ExitCode;
}
