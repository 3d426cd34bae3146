// In-page yes/no questions and alerts. Native message boxes would block the
// window (and the offscreen tests); these keep the page's look and keyboard use.
import { useSyncExternalStore } from 'react';
import { Dialog } from './Dialog';
import { WarnIcon } from './icons';

export interface ConfirmOptions {
  message: string;
  title?: string;
  confirmLabel?: string;
  cancelLabel?: string;
  danger?: boolean;
}

interface Pending extends ConfirmOptions {
  id: number;
  alert: boolean;
  resolve: (yes: boolean) => void;
}

let queue: readonly Pending[] = [];
let nextId = 1;
const listeners = new Set<() => void>();

function publish(next: readonly Pending[]) {
  queue = next;
  for (const l of [...listeners]) l();
}

function enqueue(options: ConfirmOptions, alert: boolean): Promise<boolean> {
  return new Promise<boolean>((resolve) => {
    publish([...queue, { ...options, id: nextId++, alert, resolve }]);
  });
}

/** Asks a yes/no question; resolves true only when the user confirms. */
export function askConfirm(options: ConfirmOptions | string): Promise<boolean> {
  return enqueue(typeof options === 'string' ? { message: options } : options, false);
}

/** Shows a message with one button; resolves when it is dismissed. */
export async function showAlert(options: ConfirmOptions | string): Promise<void> {
  await enqueue(typeof options === 'string' ? { message: options } : options, true);
}

function answer(id: number, yes: boolean) {
  const item = queue.find((p) => p.id === id);
  if (!item) return;
  publish(queue.filter((p) => p.id !== id));
  item.resolve(yes);
}

const subscribe = (l: () => void) => {
  listeners.add(l);
  return () => {
    listeners.delete(l);
  };
};
const snapshot = () => queue;

/** Shows the oldest open question; mounted once in the main layout. */
export function ConfirmHost() {
  const items = useSyncExternalStore(subscribe, snapshot, snapshot);
  const current = items[0];
  if (!current) return null;
  const close = () => answer(current.id, false);
  return (
    <Dialog
      key={current.id}
      role="alertdialog"
      title={current.title ?? (current.alert ? '提示' : '请确认')}
      icon={current.danger ? <WarnIcon size={18} /> : undefined}
      onClose={close}
      width={400}
      className={current.danger ? 'app-dialog-danger' : undefined}
      footer={
        <>
          {!current.alert && (
            <button type="button" className="button" data-autofocus={current.danger ? true : undefined} onClick={close}>
              {current.cancelLabel ?? '取消'}
            </button>
          )}
          <button
            type="button"
            data-autofocus={current.danger && !current.alert ? undefined : true}
            className={current.danger ? 'button button-danger' : 'button button-primary'}
            onClick={() => answer(current.id, true)}
          >
            {current.confirmLabel ?? (current.alert ? '知道了' : '确定')}
          </button>
        </>
      }
    >
      <p className="app-dialog-text">{current.message}</p>
    </Dialog>
  );
}

/** Answers every open question with no (tests, sign-out). */
export function dismissAllConfirms() {
  const items = queue;
  publish([]);
  for (const item of items) item.resolve(false);
}
