/** Mounted beside the main routes; shows nothing until the update flow lands. */
export function UpdatePrompt() {
  return null;
}
