import type { CommandName, EventName } from './commands';
import type { Transport } from './transport';

/** The error object that crosses the bridge. */
export interface WireError {
  name: string;
  message: string;
  status?: number;
  detail?: string;
}

/** A failed command, carrying the engine's error name, status and detail. */
export class BridgeError extends Error {
  readonly status?: number;
  readonly detail?: string;

  constructor(wire: WireError) {
    super(wire.message);
    this.name = wire.name || 'Error';
    if (typeof wire.status === 'number') this.status = wire.status;
    if (typeof wire.detail === 'string') this.detail = wire.detail;
  }
}

export function isApiException(err: unknown): err is BridgeError & { detail: string } {
  return err instanceof Error && err.name === 'ApiException';
}

export function isNetworkError(err: unknown): boolean {
  return err instanceof Error && err.name === 'NetworkError';
}

type Pending = {
  resolve: (value: unknown) => void;
  reject: (err: Error) => void;
};

type Queued = { callId: string; name: string; argsJson: string };

function parseWireError(json: string): WireError {
  try {
    const value: unknown = JSON.parse(json);
    if (value && typeof value === 'object') {
      const v = value as Record<string, unknown>;
      return {
        name: typeof v.name === 'string' ? v.name : 'Error',
        message: typeof v.message === 'string' ? v.message : String(json),
        status: typeof v.status === 'number' ? v.status : undefined,
        detail: typeof v.detail === 'string' ? v.detail : undefined,
      };
    }
    return { name: 'Error', message: String(value) };
  } catch {
    return { name: 'Error', message: json };
  }
}

/**
 * Calls commands by name and routes replies and events. Calls made before the
 * transport is connected wait in order and go out as soon as it is.
 */
export class BridgeClient {
  private transport: Transport | null = null;
  private unavailable: string | null = null;
  private nextId = 1;
  private readonly pending = new Map<string, Pending>();
  private queue: Queued[] = [];
  private readonly listeners = new Map<string, Set<(detail: unknown) => void>>();

  get connected(): boolean {
    return this.transport !== null;
  }

  connect(transport: Transport): void {
    this.transport = transport;
    this.unavailable = null;
    transport.onReply((callId, ok, json) => this.handleReply(callId, ok, json));
    transport.onEvent((name, json) => this.handleEvent(name, json));
    const queued = this.queue;
    this.queue = [];
    for (const call of queued) transport.invoke(call.callId, call.name, call.argsJson);
  }

  /** No host will answer (plain browser): fail what waits and what comes. */
  markUnavailable(reason: string): void {
    if (this.transport) return;
    this.unavailable = reason;
    const queued = this.queue;
    this.queue = [];
    for (const call of queued) this.settle(call.callId, false, this.unavailableJson());
  }

  /** `started` learns the call's id before it goes out, to match its progress events. */
  invoke<T>(name: CommandName, args: Record<string, unknown> = {}, started?: (callId: string) => void): Promise<T> {
    const callId = `c${this.nextId++}`;
    started?.(callId);
    const argsJson = JSON.stringify(args);
    const result = new Promise<T>((resolve, reject) => {
      this.pending.set(callId, { resolve: resolve as (v: unknown) => void, reject });
    });
    if (this.transport) {
      this.transport.invoke(callId, name, argsJson);
    } else if (this.unavailable !== null) {
      this.settle(callId, false, this.unavailableJson());
    } else {
      this.queue.push({ callId, name, argsJson });
    }
    return result;
  }

  onEvent<D = unknown>(name: EventName, handler: (detail: D) => void): () => void {
    let set = this.listeners.get(name);
    if (!set) {
      set = new Set();
      this.listeners.set(name, set);
    }
    const h = handler as (detail: unknown) => void;
    set.add(h);
    return () => {
      this.listeners.get(name)?.delete(h);
    };
  }

  private unavailableJson(): string {
    return JSON.stringify({ name: 'NetworkError', message: this.unavailable ?? '' });
  }

  private handleReply(callId: string, ok: boolean, json: string): void {
    this.settle(callId, ok, json);
  }

  private settle(callId: string, ok: boolean, json: string): void {
    const call = this.pending.get(callId);
    if (!call) return;
    this.pending.delete(callId);
    if (!ok) {
      call.reject(new BridgeError(parseWireError(json)));
      return;
    }
    if (json === '' || json === undefined || json === null) {
      call.resolve(null);
      return;
    }
    try {
      call.resolve(JSON.parse(json));
    } catch {
      call.reject(new BridgeError({ name: 'Error', message: `malformed reply: ${json}` }));
    }
  }

  private handleEvent(name: string, json: string): void {
    const set = this.listeners.get(name);
    if (!set || set.size === 0) return;
    let detail: unknown = null;
    try {
      detail = json ? JSON.parse(json) : null;
    } catch {
      detail = null;
    }
    for (const handler of [...set]) {
      try {
        handler(detail);
      } catch (err) {
        console.error(`[bridge] handler of "${name}" failed:`, err);
      }
    }
  }
}
