// The wire under the bridge client. In the desktop host it is the QWebChannel
// object "brimvale"; tests put a fake in its place.

export type ReplyHandler = (callId: string, ok: boolean, json: string) => void;
export type EventHandler = (name: string, json: string) => void;

export interface Transport {
  invoke(callId: string, name: string, argsJson: string): void;
  onReply(handler: ReplyHandler): void;
  onEvent(handler: EventHandler): void;
}

interface QtSignal<A extends unknown[]> {
  connect(handler: (...args: A) => void): void;
}

/** The host object as qwebchannel.js presents it. */
export interface QtBridgeObject {
  invoke(callId: string, name: string, argsJson: string): void;
  reply: QtSignal<[string, boolean, string]>;
  /** A long result waits at a URL of the page's own origin, to be fetched once. */
  replyAt?: QtSignal<[string, string]>;
  event: QtSignal<[string, string]>;
}

interface QWebChannelInstance {
  objects: Record<string, QtBridgeObject | undefined>;
}

type QWebChannelCtor = new (
  transport: unknown,
  init: (channel: QWebChannelInstance) => void,
) => QWebChannelInstance;

export interface HostGlobals {
  qt?: { webChannelTransport?: unknown };
  QWebChannel?: QWebChannelCtor;
}

interface Fetched {
  status: number; // 0: no response
  text: string;
}

// (The web engine's fetch() refuses custom schemes; a request object does not.)
function fetchText(url: string): Promise<Fetched> {
  return new Promise((resolve) => {
    const request = new XMLHttpRequest();
    request.onload = () => resolve({ status: request.status, text: request.status === 200 ? request.responseText : '' });
    request.onerror = () => resolve({ status: 0, text: '' });
    request.open('GET', url);
    request.send();
  });
}

/** The first view's long reads, which the host lets the page fetch before its channel is open. */
export const EARLY_READS = ['groupTree'] as const;
const EARLY_READ_URL = 'brimvale://app/first-reads/';
const fetchedEarly = new Map<string, Promise<Fetched>>();

/**
 * Starts fetching the early reads, so their bytes travel while the channel
 * opens. They are used only when the host answers a call with their URL,
 * which it does only while they are still what the call would give.
 */
export function fetchEarlyReads(names: readonly string[] = EARLY_READS): void {
  for (const name of names) {
    const url = EARLY_READ_URL + name;
    if (!fetchedEarly.has(url)) fetchedEarly.set(url, fetchText(url));
  }
}

/**
 * Reads a result the host left at `url` and hands it on as a reply. The
 * channel would wrap a long text in a JSON message of its own, parsed before
 * the text itself: a request takes the bytes as they are. `again` sends the
 * call once more when the host vouched for an early read this page did not
 * get (it reloaded while the read was under way): the host then runs it.
 */
export function fetchReply(callId: string, url: string, handler: ReplyHandler, again?: () => void): void {
  const early = fetchedEarly.get(url);
  fetchedEarly.delete(url);
  void (early ?? fetchText(url)).then(({ status, text }) => {
    if (status === 200) handler(callId, true, text);
    else if (again && url.startsWith(EARLY_READ_URL)) again();
    else
      handler(
        callId,
        false,
        JSON.stringify({
          name: 'Error',
          message: `the answer could not be read (${status ? `status ${status}` : 'no response'})`,
        }),
      );
  });
}

export function qtTransport(obj: QtBridgeObject, fetchAt: typeof fetchReply = fetchReply): Transport {
  // Calls of the early reads, kept until answered, to send again if need be.
  const sent = new Map<string, [string, string]>();
  return {
    invoke: (callId, name, argsJson) => {
      if ((EARLY_READS as readonly string[]).includes(name)) sent.set(callId, [name, argsJson]);
      obj.invoke(callId, name, argsJson);
    },
    onReply: (handler) => {
      obj.reply.connect((callId, ok, json) => {
        sent.delete(callId);
        handler(callId, ok, json);
      });
      obj.replyAt?.connect((callId, url) => {
        const call = sent.get(callId);
        sent.delete(callId);
        fetchAt(callId, url, handler, call && (() => obj.invoke(callId, ...call)));
      });
    },
    onEvent: (handler) => obj.event.connect(handler),
  };
}

/** True when the host has injected its channel into this page. */
export function hostChannelPresent(globals: HostGlobals): boolean {
  return !!globals.qt?.webChannelTransport && typeof globals.QWebChannel === 'function';
}

/**
 * Opens the channel and hands the "brimvale" object over once it is ready.
 * Returns false when the page does not run inside the host.
 */
export function openQtChannel(
  globals: HostGlobals,
  ready: (transport: Transport) => void,
  failed: (reason: string) => void,
): boolean {
  if (!hostChannelPresent(globals)) return false;
  const Channel = globals.QWebChannel as QWebChannelCtor;
  new Channel(globals.qt!.webChannelTransport, (channel) => {
    const obj = channel.objects.brimvale;
    if (obj) ready(qtTransport(obj));
    else failed('the host did not publish the bridge object');
  });
  return true;
}
