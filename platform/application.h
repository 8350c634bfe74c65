#pragma once
// The application object: start-up, the event loop, the exception display and the title.
// Creating it installs the exception display (a message box) for the whole program.
#include <QApplication>
#include <QString>
#include <memory>
#include <vector>

#include "platform/ansi_string.h"
#include "platform/dispatch.h"
#include "platform/exception.h"

class TForm;

class TApplication {
 public:
  // Creates the Qt application. Exactly one exists at a time; it sets the global Application.
  TApplication(int& argc, char** argv);
  ~TApplication();

  void Initialize();
  // Creates a form owned by the application; the first form created is the main form.
  template <class T>
  void CreateForm(T*& Reference) {
    Reference = nullptr;
    auto form = std::make_unique<T>();
    Reference = form.get();
    AdoptForm(std::move(form));
  }
  // Shows the main form and handles events until Terminate is called or the main form closes.
  void Run();
  void Terminate();

  TForm* MainForm() const { return main_form_; }
  // The title that captions the exception display and ShowMessage: by default the
  // executable's name.
  QString Title() const;

  // Shows an exception through the exception display.
  void ShowException(const Exception& E);

  // Destroys every form the application owns (what the end of start-up does).
  void DestroyForms();

 private:
  void AdoptForm(std::unique_ptr<TForm> form);
  std::unique_ptr<QApplication> qt_;
  std::vector<std::unique_ptr<TForm>> forms_;
  TForm* main_form_ = nullptr;
  ExceptionDisplay previous_display_;
};

extern TApplication* Application;
