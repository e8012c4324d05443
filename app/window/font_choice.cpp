// Choosing the text font in the system font dialog.
#include <string>

#include "app/window/app_state.h"
#include "app/window/handlers.h"
#include "platform/gui_toolkit.h"

std::string FontButtonLabel(const std::string& face, int32_t size) {
  return face + "," + std::to_string(size);
}

void ChooseTextFont() {
  if (!RunFontDialog(AppState.FontName, AppState.FontSize, FontDialogEffects)) return;
  AppState.FontName = FontDialogFace();
  AppState.FontSize = FontDialogSize();
  SetControlText(FontButton, FontButtonLabel(AppState.FontName, AppState.FontSize));
  // A confirmed dialog always renders again, even when nothing was changed in it.
  RenderTextImage();
}
