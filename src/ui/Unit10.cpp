/*
 * Builds the hidden main form, whose popup menu has one item bound to the live-log action, and
 * manages the MainForm global. CreateMainForm makes it at most once and registers it with the
 * kernel. FreeMainForm closes the live log first, then unregisters and deletes the form.
 */
#include "Unit10.h"

#include "luLiveLog.h"
#include "win/UiKernel.h"

TMainForm* MainForm = nullptr;

bool TAction::Execute() {
  if (!OnExecute) return false;
  OnExecute(this);
  return true;
}

void TMenuItem::Click() {
  if (Action) Action->Execute();
}

TMainForm::TMainForm() {
  Name = "MainForm";
  SetCaption(u"Lumora Streamdeck Plugin");
  SetColor(clBtnFace);
  TFont f;
  f.Name = "Tahoma";
  f.Height = -11;
  SetFont(f);
  SetClientSize(303, 296);
  InitVisible(false);

  PopupMenu1 = new TPopupMenu(this);
  PopupMenu1->Name = "PopupMenu1";
  ActionManager1 = new TActionManager(this);
  ActionManager1->Name = "ActionManager1";
  actionLiveLog = new TAction(this);
  actionLiveLog->Name = "actionLiveLog";
  actionLiveLog->Caption = u"Live Log...";
  actionLiveLog->OnExecute = [this](TComponent* s) { actionLiveLogExecute(s); };
  ActionManager1->Actions.push_back(actionLiveLog);
  LiveLog1 = new TMenuItem(this);
  LiveLog1->Name = "LiveLog1";
  LiveLog1->Action = actionLiveLog;
  PopupMenu1->Items.push_back(LiveLog1);
}

void TMainForm::actionLiveLogExecute(TComponent*) { ShowLiveLog(); }

TMainForm* CreateMainForm() {
  if (!MainForm) {
    MainForm = new TMainForm();
    UiKernel().SetMainForm(MainForm);
  }
  return MainForm;
}

void FreeMainForm() {
  luLiveLog::CloseLiveLog();
  if (MainForm) {
    // The kernel's main form is cleared only while it still points at this form, so a form set
    // elsewhere is left in place.
    if (UiKernel().MainForm() == MainForm) UiKernel().SetMainForm(nullptr);
    delete MainForm;
    MainForm = nullptr;
  }
}
