#include "window/startup.h"

#include "connections/socket_components.h"
#include "platform/application.h"
#include "window/form1.h"

int RunStartUp(const std::function<void()>& body) noexcept {
  try {
    body();
  } catch (...) {
    HandleException();
  }
  return 0;
}

int RunConsole(int argc, char** argv) {
  // Thousands of terminals may connect where the soft limit of open files is 1,024.
  RaiseDescriptorLimit();
  try {
    TApplication application(argc, argv);
    const int code = RunStartUp([] {
      Application->Initialize();
      Application->CreateForm(Form1);
      Application->Run();
    });
    Application->DestroyForms();
    Form1 = nullptr;
    return code;
  } catch (...) {
    // Not even the application could be created: there is nowhere to show it.
    return 0;
  }
}
