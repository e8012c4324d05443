// Dragging the text image across the preview canvas with the left mouse button. The
// position is always worked out from where the drag began, so the image never drifts.
#include "app/window/app_state.h"
#include "app/window/handlers.h"
#include "platform/gui_toolkit.h"
#include "image/picture.h"

PictureView PreviewCanvasView() { return CanvasView(CanvasImagePixels(PreviewCanvas)); }

void ShowPreviewCanvas() { RepaintCanvas(PreviewCanvas); }

void BeginImageDrag() {
  int32_t x = CanvasMouseX(PreviewCanvas);
  int32_t y = CanvasMouseY(PreviewCanvas);
  // The rectangle is half-open: its right column and bottom row are the last inside.
  // Widened to 64 bits so that an offset far off the canvas cannot overflow the sum.
  int64_t left = AppState.ImageX, top = AppState.ImageY;
  bool hit = left <= x && x < left + AppState.TextImageWidth && top <= y &&
             y < top + AppState.TextImageHeight;
  if (!hit) return;
  AppState.DragStartX = x;
  AppState.DragStartY = y;
  AppState.Dragging = 1;
}

void UpdateImageDrag() {
  if (!(CanvasButtons(PreviewCanvas) & LeftButtonBit) || AppState.Dragging != 1) return;
  int32_t x = CanvasMouseX(PreviewCanvas);
  int32_t y = CanvasMouseY(PreviewCanvas);
  const PictureView canvas = PreviewCanvasView();
  if (!canvas.Drawable()) return;
  if (!AppState.TextImage.Empty()) {
    FillBox(canvas, DrawDefault, 0, 0, CanvasWidth, CanvasHeight, 0);
    DrawImageWithAlpha(canvas, AppState.TextImage.View(), AppState.ImageX + x - AppState.DragStartX,
                       AppState.ImageY + y - AppState.DragStartY);
  }
  ShowPreviewCanvas();
}

void EndImageDrag() {
  int32_t x = CanvasMouseX(PreviewCanvas);
  int32_t y = CanvasMouseY(PreviewCanvas);
  if (AppState.Dragging == 1) {
    AppState.ImageX = AppState.ImageX + x - AppState.DragStartX;
    AppState.ImageY = AppState.ImageY + y - AppState.DragStartY;
  }
  AppState.Dragging = 0;
}
