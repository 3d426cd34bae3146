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

/**
 * Reads a result the host left at `url` and hands it on as a reply. The
 * channel would wrap a long text in a JSON message of its own, parsed before
 * the text itself: a request takes the bytes as they are. (The web engine's
 * fetch() refuses custom schemes; a request object does not.)
 */
export function fetchReply(callId: string, url: string, handler: ReplyHandler): void {
  const request = new XMLHttpRequest();
  const failed = (reason: string) =>
    handler(callId, false, JSON.stringify({ name: 'Error', message: `the answer could not be read (${reason})` }));
  request.onload = () => {
    if (request.status === 200) handler(callId, true, request.responseText);
    else failed(`status ${request.status}`);
  };
  request.onerror = () => failed('no response');
  request.open('GET', url);
  request.send();
}

export function qtTransport(obj: QtBridgeObject, fetchAt: typeof fetchReply = fetchReply): Transport {
  return {
    invoke: (callId, name, argsJson) => obj.invoke(callId, name, argsJson),
    onReply: (handler) => {
      obj.reply.connect(handler);
      obj.replyAt?.connect((callId, url) => fetchAt(callId, url, handler));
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
