#pragma once
#include <cstdint>
#include <map>
#include <memory>

#include "win/UiKernel.h"

class TForm;

// Shows top-level forms on an X server: one X window per shown form, painted from the form's
// picture, with input turned into the kernel's messages and the window manager's close button
// closing the form. The display is opened when a form is first shown, never before; without a
// display (no DISPLAY, or a server that refuses) forms stay off screen and nothing fails.
class TX11Presenter : public TFormPresenter {
 public:
  explicit TX11Presenter(TUiKernel& kernel);
  ~TX11Presenter() override;

  void FormShown(TForm& form) override;
  void FormHidden(TForm& form) override;
  void FormPainted(TForm& form, const TRect& r) override;
  void FormDestroyed(TForm& form) override;

  bool Connected() const;
  // The X window of a form (0 when it has none) and whether the server has mapped it.
  unsigned long WindowOf(const TForm& form) const;
  bool Mapped(const TForm& form) const;
  // Handles the events the server has sent; the loop's watch calls it too.
  void ProcessEvents();
  // Waits until the server has handled every request sent.
  void Sync();

 private:
  struct TState;
  struct TWindow;
  bool Open();
  TWindow* Find(const TForm& form) const;
  void PutImage(TWindow& w, const TRect& r);
  void Watch();
  void HandleQueuedLater();

  TUiKernel& FKernel;
  std::unique_ptr<TState> FState;
};
