#pragma once
#include <functional>
#include <string>
#include <vector>

#include "UiStartup.h"
#include "win/Forms.h"

// An action: a caption and what executing it does.
class TAction : public TComponent {
 public:
  explicit TAction(TComponent* owner = nullptr) : TComponent(owner) {}
  std::u16string Caption;
  std::u16string ShortCut;
  TNotifyEvent OnExecute;
  // Runs OnExecute; false when there is none.
  bool Execute();
};

// Holds actions; the style name is kept for the menus it would draw.
class TActionManager : public TComponent {
 public:
  explicit TActionManager(TComponent* owner = nullptr) : TComponent(owner) {}
  std::u16string Style = u"Platform Default";
  std::vector<TAction*> Actions;
};

// A menu item bound to an action: clicking it executes the action.
class TMenuItem : public TComponent {
 public:
  explicit TMenuItem(TComponent* owner = nullptr) : TComponent(owner) {}
  TAction* Action = nullptr;
  std::u16string Caption() const { return Action ? Action->Caption : std::u16string(); }
  void Click();
};

// A popup menu model: items only; nothing here pops it up.
class TPopupMenu : public TComponent {
 public:
  explicit TPopupMenu(TComponent* owner = nullptr) : TComponent(owner) {}
  std::vector<TMenuItem*> Items;
};

// The application's main form: created hidden and never shown. Its one action opens the live log
// window; no control, key or menu of the plugin is bound to it.
class TMainForm : public TForm {
 public:
  TMainForm();
  TPopupMenu* PopupMenu1;
  TActionManager* ActionManager1;
  TAction* actionLiveLog;
  TMenuItem* LiveLog1;
  void actionLiveLogExecute(TComponent* sender);
};

// Written by CreateMainForm only.
extern TMainForm* MainForm;
