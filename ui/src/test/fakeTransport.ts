import type { Transport } from '../bridge';

type Handler = (args: Record<string, unknown>) => unknown;

export interface Call {
  name: string;
  args: Record<string, unknown>;
}

/** Stands in for the host: answers by handler, records calls, raises events. */
export class FakeTransport implements Transport {
  readonly calls: Call[] = [];
  private readonly ids = new WeakMap<Call, string>();
  private reply: (callId: string, ok: boolean, json: string) => void = () => {};
  private event: (name: string, json: string) => void = () => {};

  constructor(public handlers: Record<string, Handler> = {}) {}

  invoke(callId: string, name: string, argsJson: string): void {
    const args = JSON.parse(argsJson) as Record<string, unknown>;
    const call = { name, args };
    this.calls.push(call);
    this.ids.set(call, callId);
    const handler = this.handlers[name];
    void (async () => {
      try {
        if (!handler) throw { name: 'Error', message: `unknown command: ${name}` };
        const result = await handler(args);
        this.reply(callId, true, JSON.stringify(result ?? null));
      } catch (err) {
        this.reply(callId, false, JSON.stringify(err));
      }
    })();
  }

  onReply(handler: (callId: string, ok: boolean, json: string) => void): void {
    this.reply = handler;
  }

  onEvent(handler: (name: string, json: string) => void): void {
    this.event = handler;
  }

  emit(name: string, detail: unknown): void {
    this.event(name, JSON.stringify(detail));
  }

  /** The id a call went out with; progress events of that call carry it. */
  callIdOf(call: Call): string | undefined {
    return this.ids.get(call);
  }

  callsOf(name: string): Call[] {
    return this.calls.filter((c) => c.name === name);
  }
}

export function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
