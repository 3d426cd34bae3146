import { describe, expect, it, vi } from 'vitest';
import { FakeTransport } from '../test/fakeTransport';
import { BridgeClient, BridgeError, isApiException, isNetworkError } from './client';
import { connectToHost, installTransport, invoke, onEvent } from './index';
import { fetchEarlyReads, qtTransport } from './transport';

describe('BridgeClient', () => {
  it('queues calls made before the transport connects and replays them in order', async () => {
    const client = new BridgeClient();
    const a = client.invoke('appVersion');
    const b = client.invoke('openUrl', { url: 'https://example.com/' });
    const fake = new FakeTransport({ appVersion: () => '1.2.1', openUrl: () => null });
    expect(fake.calls).toEqual([]);
    client.connect(fake);
    expect(fake.calls).toEqual([
      { name: 'appVersion', args: {} },
      { name: 'openUrl', args: { url: 'https://example.com/' } },
    ]);
    await expect(a).resolves.toBe('1.2.1');
    await expect(b).resolves.toBeNull();
  });

  it('maps error objects onto Error name, message, status and detail', async () => {
    const client = new BridgeClient();
    client.connect(
      new FakeTransport({
        signIn: () => {
          throw { name: 'ApiException', message: '[401] 未登录', status: 401, detail: '未登录' };
        },
        boot: () => {
          throw { name: 'NetworkError', message: 'could not connect' };
        },
      }),
    );
    const api = await client.invoke('signIn', {}).catch((e: unknown) => e);
    expect(api).toBeInstanceOf(BridgeError);
    expect(api).toMatchObject({ name: 'ApiException', message: '[401] 未登录', status: 401, detail: '未登录' });
    expect(isApiException(api)).toBe(true);

    const net = await client.invoke('boot').catch((e: unknown) => e);
    expect(net).toMatchObject({ name: 'NetworkError', message: 'could not connect' });
    expect(isNetworkError(net)).toBe(true);
    expect((net as BridgeError).status).toBeUndefined();
  });

  it('delivers events to subscribers until they unsubscribe', () => {
    const client = new BridgeClient();
    const fake = new FakeTransport();
    client.connect(fake);
    const seen: unknown[] = [];
    const off = client.onEvent('session-expired', (d) => seen.push(d));
    fake.emit('session-expired', { reason: 'refresh_failed' });
    fake.emit('pages-changed', { reason: 'create' });
    off();
    fake.emit('session-expired', { reason: 'retry_still_401' });
    expect(seen).toEqual([{ reason: 'refresh_failed' }]);
  });

  it('fails waiting and later calls as network errors when no host exists', async () => {
    const client = new BridgeClient();
    const early = client.invoke('boot');
    client.markUnavailable('no host');
    await expect(early).rejects.toMatchObject({ name: 'NetworkError' });
    await expect(client.invoke('signIn', {})).rejects.toMatchObject({ name: 'NetworkError' });
  });
});

describe('connectToHost', () => {
  it('talks to the "brimvale" object of the QWebChannel once it is ready', async () => {
    installTransport(null);
    let replyHandler: (callId: string, ok: boolean, json: string) => void = () => {};
    let eventHandler: (name: string, json: string) => void = () => {};
    const obj = {
      invoke: vi.fn((callId: string, name: string, argsJson: string) => {
        queueMicrotask(() => replyHandler(callId, true, JSON.stringify({ name, args: JSON.parse(argsJson) })));
      }),
      reply: { connect: (h: typeof replyHandler) => (replyHandler = h) },
      event: { connect: (h: typeof eventHandler) => (eventHandler = h) },
    };
    let init: (() => void) | null = null;
    class QWebChannel {
      objects = { brimvale: obj };
      constructor(transport: unknown, cb: (channel: QWebChannel) => void) {
        expect(transport).toBe('qt-transport');
        init = () => cb(this);
      }
    }
    // The first view's long read sets off before the channel is open.
    const requested = stubRequests(() => null);
    try {
      connectToHost({ qt: { webChannelTransport: 'qt-transport' }, QWebChannel } as unknown as Window);
    } finally {
      vi.unstubAllGlobals();
    }
    expect(requested).toEqual(['brimvale://app/first-reads/groupTree']);

    const pending = invoke('localFileUrl', { path: '/a b.png' });
    expect(obj.invoke).not.toHaveBeenCalled();
    init!();
    expect(obj.invoke).toHaveBeenCalledWith('c1', 'localFileUrl', '{"path":"/a b.png"}');
    await expect(pending).resolves.toEqual({ name: 'localFileUrl', args: { path: '/a b.png' } });

    const events: unknown[] = [];
    onEvent('pages-changed', (d) => events.push(d));
    eventHandler('pages-changed', '{"reason":"update","id":"x"}');
    expect(events).toEqual([{ reason: 'update', id: 'x' }]);
  });
});

// The host object as the channel presents it, with the page's reply handlers caught.
function hostObject() {
  const host = {
    reply: (_callId: string, _ok: boolean, _json: string) => {},
    replyAt: (_callId: string, _url: string) => {},
    obj: {
      invoke: vi.fn(),
      reply: { connect: (h: (callId: string, ok: boolean, json: string) => void) => (host.reply = h) },
      replyAt: { connect: (h: (callId: string, url: string) => void) => (host.replyAt = h) },
      event: { connect: vi.fn() },
    },
  };
  return host;
}

// Request objects answered by `respond` (null: no response); gives the URLs asked, in order.
function stubRequests(respond: (url: string, n: number) => { status: number; text: string } | null): string[] {
  const requested: string[] = [];
  vi.stubGlobal(
    'XMLHttpRequest',
    class {
      status = 0;
      responseText = '';
      onload = () => {};
      onerror = () => {};
      private url = '';
      open(method: string, url: string) {
        expect(method).toBe('GET');
        this.url = url;
      }
      send() {
        const n = requested.push(this.url);
        queueMicrotask(() => {
          const answer = respond(this.url, n);
          if (!answer) return this.onerror();
          this.status = answer.status;
          this.responseText = answer.text;
          this.onload();
        });
      }
    },
  );
  return requested;
}

describe('qtTransport', () => {
  it('reads a long result from where the host left it, and reports a failed read as the call failing', async () => {
    const host = hostObject();
    const { obj } = host;
    const requested = stubRequests((url) =>
      url.endsWith('/lost') ? null : url.endsWith('/gone') ? { status: 404, text: '' } : { status: 200, text: '[{"id":"é"}]' },
    );
    try {
      const client = new BridgeClient();
      client.connect(qtTransport(obj));
      const long = client.invoke('listPages');
      const gone = client.invoke('groupTree');
      const lost = client.invoke('listTrash');
      host.replyAt('c1', 'brimvale://app/answers/abc');
      host.replyAt('c2', 'brimvale://app/answers/gone');
      host.replyAt('c3', 'brimvale://app/answers/lost');
      await expect(long).resolves.toEqual([{ id: 'é' }]);
      await expect(gone).rejects.toThrow(/could not be read \(status 404\)/);
      await expect(lost).rejects.toThrow(/could not be read \(no response\)/);
      expect(requested[0]).toBe('brimvale://app/answers/abc');
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it('uses a read fetched early only when the host answers a call with its URL, and only once', async () => {
    const host = hostObject();
    const { obj } = host;
    const requested = stubRequests((url, n) =>
      url.endsWith('/listGroups') && n > 1 ? { status: 404, text: '' } : { status: 200, text: `{"n":${n}}` },
    );
    try {
      fetchEarlyReads(['listGroups']);
      fetchEarlyReads(['listGroups']); // already under way
      expect(requested).toEqual(['brimvale://app/first-reads/listGroups']);
      const client = new BridgeClient();
      client.connect(qtTransport(obj));
      // A fresh answer elsewhere leaves the early bytes unused.
      const fresh = client.invoke('listPages');
      host.replyAt('c1', 'brimvale://app/answers/abc');
      await expect(fresh).resolves.toEqual({ n: 2 });
      const vouched = client.invoke('listGroups');
      host.replyAt('c2', 'brimvale://app/first-reads/listGroups');
      await expect(vouched).resolves.toEqual({ n: 1 });
      expect(requested).toHaveLength(2);
      // Used once: the host never names it again, and the URL alone gives nothing.
      const again = client.invoke('listGroups');
      host.replyAt('c3', 'brimvale://app/first-reads/listGroups');
      await expect(again).rejects.toThrow(/status 404/);
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it("sends an early read's call once more when the host vouches for bytes the page did not get", async () => {
    const host = hostObject();
    const { obj } = host;
    stubRequests(() => null);
    try {
      fetchEarlyReads(['groupTree']);
      const client = new BridgeClient();
      client.connect(qtTransport(obj));
      const tree = client.invoke('groupTree');
      const [callId, name, args] = obj.invoke.mock.calls[0];
      expect(name).toBe('groupTree');
      host.replyAt(callId, 'brimvale://app/first-reads/groupTree');
      await vi.waitFor(() => expect(obj.invoke).toHaveBeenCalledTimes(2));
      expect(obj.invoke.mock.calls[1]).toEqual([callId, 'groupTree', args]);
      host.reply(callId, true, '{"forest":[]}');
      await expect(tree).resolves.toEqual({ forest: [] });
      // Only once: a second lost read is the call's failure.
      const next = client.invoke('groupTree');
      const nextId = obj.invoke.mock.calls[2][0];
      host.replyAt(nextId, 'brimvale://app/first-reads/groupTree');
      await vi.waitFor(() => expect(obj.invoke).toHaveBeenCalledTimes(4));
      host.replyAt(nextId, 'brimvale://app/first-reads/groupTree');
      await expect(next).rejects.toThrow(/no response/);
    } finally {
      vi.unstubAllGlobals();
    }
  });
});
