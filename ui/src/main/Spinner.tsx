export function FullScreenSpinner({ text }: { text: string }) {
  return (
    <div className="fullscreen-spinner" role="status" aria-live="polite">
      <span className="spinner" aria-hidden="true" />
      <span className="fullscreen-spinner-text">{text}</span>
    </div>
  );
}
