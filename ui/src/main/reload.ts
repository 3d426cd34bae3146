/** Restarts the page from its boot; kept apart so tests can watch it. */
export function reloadPage(): void {
  window.location.reload();
}
