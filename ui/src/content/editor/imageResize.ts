// Corner-handle resizing: every handle follows the same rule, so dragging a
// corner outwards or inwards feels the same wherever the image sits.

export const MIN_IMAGE_WIDTH = 50;

export interface ResizeStart {
  width: number;
  aspect: number;
}

/** Aspect ratio from the natural size, else the displayed box, else square. */
export function aspectRatio(natural: { width: number; height: number }, box: { width: number; height: number }): number {
  if (natural.width > 0 && natural.height > 0) return natural.width / natural.height;
  if (box.width > 0 && box.height > 0) return box.width / box.height;
  return 1;
}

/** The new pixel size after the pointer moved (dx, dy) from where the drag began. */
export function resizedSize(start: ResizeStart, dx: number, dy: number): { width: number; height: number } {
  const magnitude = Math.max(Math.abs(dx), Math.abs(dy));
  const d = dx < 0 ? -magnitude : magnitude;
  const width = Math.round(Math.max(MIN_IMAGE_WIDTH, start.width + d));
  return { width, height: Math.round(width / start.aspect) };
}
