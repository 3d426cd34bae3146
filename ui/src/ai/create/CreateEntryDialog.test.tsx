import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { useState } from 'react';
import { MemoryRouter, useLocation } from 'react-router-dom';
import { describe, expect, it, vi } from 'vitest';
import { installTransport } from '../../bridge';
import { ROUTER_FUTURE } from '../../main/routerFuture';
import { deferred, FakeTransport } from '../../test/fakeTransport';
import { CreateEntryDialog } from './CreateEntryDialog';

vi.mock('../../content/editor/RichTextEditor', () => ({
  RichTextEditor: ({ onChange }: { onChange: (d: unknown) => void }) => (
    <textarea aria-label="正文" onChange={(e) => onChange({ ops: [{ insert: `${e.target.value}\n` }] })} />
  ),
}));

function Where() {
  return <output data-testid="path">{useLocation().pathname}</output>;
}

function Host() {
  const [open, setOpen] = useState(true);
  return (
    <>
      <CreateEntryDialog open={open} onClose={() => setOpen(false)} />
      <output data-testid="open">{String(open)}</output>
    </>
  );
}

function start(handlers: ConstructorParameters<typeof FakeTransport>[0]) {
  const fake = new FakeTransport(handlers);
  installTransport(fake);
  render(
    <MemoryRouter initialEntries={['/']} future={ROUTER_FUTURE}>
      <Host />
      <Where />
    </MemoryRouter>,
  );
  return fake;
}

const isOpen = () => screen.getByTestId('open').textContent === 'true';

describe('CreateEntryDialog', () => {
  it('refuses blank inputs without sending anything', async () => {
    const fake = start({});
    fireEvent.change(screen.getByLabelText('标题'), { target: { value: '   ' } });
    fireEvent.click(screen.getByRole('button', { name: '创建' }));
    expect(screen.getByRole('alert').textContent).toBe('标题不能为空');
    fireEvent.click(screen.getByRole('tab', { name: '从链接抓取' }));
    fireEvent.click(screen.getByRole('button', { name: '开始抓取' }));
    expect(screen.getByRole('alert').textContent).toBe('URL 不能为空');
    expect(fake.calls).toEqual([]);
  });

  it('cannot be closed while the ingest runs, follows its stages and opens the new entry', async () => {
    const answer = deferred<string>();
    const fake = start({ ingestNewEntry: () => answer.promise });
    fireEvent.change(screen.getByLabelText('标题'), { target: { value: ' 河流 ' } });
    fireEvent.change(screen.getByLabelText('正文'), { target: { value: 'body' } });
    fireEvent.click(screen.getByRole('button', { name: '创建' }));
    await waitFor(() => expect(fake.callsOf('ingestNewEntry')).toHaveLength(1));
    expect(fake.calls[0].args).toEqual({ title: '河流', body: { ops: [{ insert: 'body\n' }] } });
    expect(screen.getByRole('progressbar').getAttribute('aria-valuenow')).toBe('5');

    act(() => fake.emit('progress', { operation: 'ingestNewEntry', steps: ['sending-parallel', 'compiling-parallel', 'saving'] }));
    act(() => fake.emit('progress', { operation: 'ingestNewEntry', stage: 'compiling-parallel' }));
    act(() => fake.emit('progress', { operation: 'mergePageInto', stage: 'archiving' }));
    expect(screen.getByRole('progressbar').getAttribute('aria-valuenow')).toBe('67');
    expect(screen.getByText('正在解析 LLM 的决策建议和档案内容')).toBeTruthy();

    fireEvent.keyDown(screen.getByLabelText('标题'), { key: 'Escape' });
    fireEvent.keyDown(window, { key: 'Escape' });
    fireEvent.mouseDown(document.querySelector('.dialog-backdrop')!);
    expect(isOpen()).toBe(true);

    await act(async () => answer.resolve('he liu/1'));
    await waitFor(() => expect(screen.getByTestId('path').textContent).toBe('/entry/he%20liu%2F1'));
    expect(isOpen()).toBe(false);
  });

  it('keeps the inputs after a failed ingest and shows the service detail', async () => {
    start({ ingestNewEntry: () => Promise.reject({ name: 'ApiException', message: 'HTTP 429', status: 429, detail: '配额已用完' }) });
    fireEvent.change(screen.getByLabelText('标题'), { target: { value: '河流' } });
    fireEvent.click(screen.getByRole('button', { name: '创建' }));
    await screen.findByText('配额已用完');
    expect(screen.getByText('LLM 调用失败')).toBeTruthy();
    expect(screen.getByText('输入已保留，可关闭后重试。')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: '关闭' }));
    expect(screen.queryByRole('progressbar')).toBeNull();
    expect(screen.queryByText('配额已用完')).toBeNull();
    expect(isOpen()).toBe(true);
    expect((screen.getByLabelText('标题') as HTMLInputElement).value).toBe('河流');
  });

  it('fetches a page by address and shows a refusal in the error box', async () => {
    const fake = start({
      ingestUrl: (args) =>
        args.url === 'https://bad.example'
          ? Promise.reject({ name: 'ApiException', message: 'x', status: 400, detail: '不允许的地址' })
          : 'fetched',
    });
    fireEvent.change(screen.getByLabelText('标题'), { target: { value: 'kept' } });
    fireEvent.click(screen.getByRole('tab', { name: '从链接抓取' }));
    fireEvent.change(screen.getByLabelText('目标网址'), { target: { value: ' https://bad.example ' } });
    fireEvent.click(screen.getByRole('button', { name: '开始抓取' }));
    expect((await screen.findByRole('alert')).textContent).toBe('不允许的地址');
    expect(screen.queryByRole('progressbar')).toBeNull();
    fireEvent.click(screen.getByRole('tab', { name: '手动编写' }));
    expect((screen.getByLabelText('标题') as HTMLInputElement).value).toBe('kept');
    fireEvent.click(screen.getByRole('tab', { name: '从链接抓取' }));
    fireEvent.change(screen.getByLabelText('目标网址'), { target: { value: 'https://ok.example' } });
    fireEvent.click(screen.getByRole('button', { name: '开始抓取' }));
    await waitFor(() => expect(screen.getByTestId('path').textContent).toBe('/entry/fetched'));
    expect(fake.callsOf('ingestUrl').map((c) => c.args.url)).toEqual(['https://bad.example', 'https://ok.example']);
  });
});
