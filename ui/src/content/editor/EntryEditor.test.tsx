import { act, fireEvent, render, screen } from '@testing-library/react';
import { createMemoryRouter, Link, Route, RouterProvider, Routes, useLocation } from 'react-router-dom';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { installTransport } from '../../bridge';
import { DATA_ROUTER_FUTURE, PROVIDER_FUTURE } from '../../main/routerFuture';
import { confirmLeave } from '../../views/shared/unsavedChanges';
import { FakeTransport } from '../../test/fakeTransport';
import { EntryEditor } from './EntryEditor';

// The rich-text component is Quill; here it only needs to report a document.
vi.mock('./RichTextEditor', () => ({
  RichTextEditor: ({ onChange }: { onChange: (d: unknown) => void }) => (
    <button type="button" onClick={() => onChange({ ops: [{ insert: 'new body\n' }] })}>
      type into body
    </button>
  ),
}));

const stored = {
  id: 'p1',
  slug: 'old-title',
  title: 'Old title',
  tags: ['a'],
  pageTypes: ['concept'],
  version: 3,
  content: { delta: { ops: [{ insert: 'body\n' }] }, text: 'body' },
};

function Where() {
  return <output data-testid="path">{useLocation().pathname}</output>;
}

function start(fake: FakeTransport, at: string) {
  installTransport(fake);
  // The editor's leave guard needs a data router, as the app has.
  const tree = (
    <>
      <Routes>
        <Route path="/edit/:id" element={<EntryEditor />} />
        <Route path="/new" element={<EntryEditor />} />
        <Route path="*" element={<p>elsewhere</p>} />
      </Routes>
      <Link to="/recycle-bin">away</Link>
      <Where />
    </>
  );
  const router = createMemoryRouter([{ path: '*', element: tree }], { initialEntries: [at], future: DATA_ROUTER_FUTURE });
  render(<RouterProvider router={router} future={PROVIDER_FUTURE} />);
}

const path = () => screen.getByTestId('path').textContent;
const title = () => screen.getByLabelText('标题') as HTMLInputElement;

let versionOnDisk: number;
const host = () =>
  new FakeTransport({
    readPageById: () => ({ ...stored, version: versionOnDisk }),
    updatePage: (args) => ({ ...stored, title: args.title, slug: 'new-title', version: versionOnDisk + 1 }),
    createPage: (args) => ({ ...stored, id: 'p9', title: args.title, version: 1 }),
    getLibraryPath: () => '/lib',
    refreshEntryMetadata: () => stored,
    documentToHtml: () => '',
  });

beforeEach(() => {
  versionOnDisk = 3;
});

describe('EntryEditor', () => {
  it('refuses a blank title and writes nothing', async () => {
    const fake = host();
    start(fake, '/edit/p1');
    await screen.findByDisplayValue('Old title');
    fireEvent.change(title(), { target: { value: '   ' } });
    fireEvent.click(screen.getByRole('button', { name: /保存/ }));
    expect(await screen.findByText('标题不能为空')).toBeTruthy();
    expect(fake.callsOf('updatePage')).toHaveLength(0);
  });

  it('saves by id and opens the entry at its new slug', async () => {
    const fake = host();
    start(fake, '/edit/p1');
    await screen.findByDisplayValue('Old title');
    fireEvent.change(title(), { target: { value: ' New title ' } });
    fireEvent.change(screen.getByLabelText(/标签/), { target: { value: 'x, ,y,' } });
    fireEvent.click(screen.getByText('type into body'));
    fireEvent.click(screen.getByRole('button', { name: /保存/ }));
    await screen.findByText('elsewhere');
    expect(path()).toBe('/entry/new-title');
    expect(fake.callsOf('updatePage')[0].args).toEqual({
      id: 'p1',
      delta: { ops: [{ insert: 'new body\n' }] },
      title: 'New title',
      tags: ['x', 'y'],
      // The version it opened: the engine refuses the write if another one landed meanwhile.
      expectedVersion: 3,
    });
    // The model's refresh gets the entry as it was before this save.
    expect(fake.callsOf('refreshEntryMetadata')[0].args).toEqual({
      id: 'p1',
      label: 'wiki_edit',
      prevSlug: 'old-title',
      prevPageTypes: ['concept'],
      prevTags: ['x', 'y'],
    });
  });

  it('asks before replacing a record that changed since it was loaded', async () => {
    const fake = host();
    start(fake, '/edit/p1');
    await screen.findByDisplayValue('Old title');
    fireEvent.click(screen.getByText('type into body'));
    versionOnDisk = 5;
    fireEvent.click(screen.getByRole('button', { name: /保存/ }));
    expect(await screen.findByText('档案已在别处更新')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: '返回编辑' }));
    await act(async () => {});
    expect(fake.callsOf('updatePage')).toHaveLength(0);
    expect(path()).toBe('/edit/p1');

    fireEvent.click(screen.getByRole('button', { name: /保存/ }));
    fireEvent.click(await screen.findByRole('button', { name: '用我的版本覆盖' }));
    await screen.findByText('elsewhere');
    expect(fake.callsOf('updatePage')).toHaveLength(1);
  });

  it('creates a new entry at "/new" with the document as edited', async () => {
    const fake = host();
    start(fake, '/new');
    fireEvent.change(await screen.findByLabelText('标题'), { target: { value: 'Fresh' } });
    fireEvent.click(screen.getByText('type into body'));
    fireEvent.click(screen.getByRole('button', { name: /创建/ }));
    await screen.findByText('elsewhere');
    expect(fake.callsOf('createPage')[0].args.title).toBe('Fresh');
    expect(fake.callsOf('updatePage')[0].args).toMatchObject({ id: 'p9', delta: { ops: [{ insert: 'new body\n' }] } });
  });

  describe('leaving with unsaved changes', () => {
    async function editAndLeave() {
      const fake = host();
      start(fake, '/edit/p1');
      await screen.findByDisplayValue('Old title');
      fireEvent.change(title(), { target: { value: 'Changed' } });
      fireEvent.click(screen.getByText('away'));
      await screen.findByText('有未保存的修改');
      return fake;
    }

    it('stays when asked to', async () => {
      const fake = await editAndLeave();
      fireEvent.click(screen.getByRole('button', { name: '留在此页' }));
      await act(async () => {});
      expect(path()).toBe('/edit/p1');
      expect(title().value).toBe('Changed');
      expect(fake.callsOf('updatePage')).toHaveLength(0);
    });

    it('discards and goes on', async () => {
      const fake = await editAndLeave();
      fireEvent.click(screen.getByRole('button', { name: '放弃修改' }));
      await screen.findByText('elsewhere');
      expect(path()).toBe('/recycle-bin');
      expect(fake.callsOf('updatePage')).toHaveLength(0);
    });

    it('saves, then goes where the user was going', async () => {
      const fake = await editAndLeave();
      fireEvent.click(screen.getByRole('button', { name: '保存并离开' }));
      await screen.findByText('elsewhere');
      expect(path()).toBe('/recycle-bin');
      expect(fake.callsOf('updatePage')[0].args.title).toBe('Changed');
    });

    it('lets sign-out ask the same question', async () => {
      await editAndLeave();
      fireEvent.click(screen.getByRole('button', { name: '留在此页' }));
      let answer: boolean | undefined;
      void confirmLeave().then((go) => (answer = go));
      fireEvent.click(await screen.findByRole('button', { name: '放弃修改' }));
      await act(async () => {});
      expect(answer).toBe(true);
    });
  });

  it('leaves without asking when nothing changed', async () => {
    start(host(), '/edit/p1');
    await screen.findByDisplayValue('Old title');
    fireEvent.click(screen.getByText('away'));
    await screen.findByText('elsewhere');
    expect(screen.queryByText('有未保存的修改')).toBeNull();
  });
});
