import { describe, expect, it, vi } from 'vitest';
import { FakeTransport } from '../test/fakeTransport';
import { BridgeClient, BridgeError, isApiException, isNetworkError } from './client';
import { connectToHost, installTransport, invoke, onEvent } from './index';
import { qtTransport } from './transport';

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
    connectToHost({ qt: { webChannelTransport: 'qt-transport' }, QWebChannel } as unknown as Window);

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

describe('qtTransport', () => {
  it('reads a long result from where the host left it, and reports a failed read as the call failing', async () => {
    let replyAt: (callId: string, url: string) => void = () => {};
    const obj = {
      invoke: vi.fn(),
      reply: { connect: vi.fn() },
      replyAt: { connect: (h: typeof replyAt) => (replyAt = h) },
      event: { connect: vi.fn() },
    };
    const requested: string[] = [];
    class FakeRequest {
      status = 0;
      responseText = '';
      onload: () => void = () => {};
      onerror: () => void = () => {};
      private url = '';
      open(method: string, url: string) {
        expect(method).toBe('GET');
        this.url = url;
      }
      send() {
        requested.push(this.url);
        queueMicrotask(() => {
          if (this.url.endsWith('/lost')) return this.onerror();
          this.status = this.url.endsWith('/gone') ? 404 : 200;
          this.responseText = this.status === 200 ? '[{"id":"é"}]' : '';
          this.onload();
        });
      }
    }
    vi.stubGlobal('XMLHttpRequest', FakeRequest);
    try {
      const client = new BridgeClient();
      client.connect(qtTransport(obj));
      const long = client.invoke('listPages');
      const gone = client.invoke('groupTree');
      const lost = client.invoke('listTrash');
      replyAt('c1', 'brimvale://app/answers/abc');
      replyAt('c2', 'brimvale://app/answers/gone');
      replyAt('c3', 'brimvale://app/answers/lost');
      await expect(long).resolves.toEqual([{ id: 'é' }]);
      await expect(gone).rejects.toThrow(/could not be read \(status 404\)/);
      await expect(lost).rejects.toThrow(/could not be read \(no response\)/);
      expect(requested[0]).toBe('brimvale://app/answers/abc');
    } finally {
      vi.unstubAllGlobals();
    }
  });
});
