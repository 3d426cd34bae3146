import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { installTransport } from '../../bridge';
import type { Group } from '../../bridge/library';
import { FakeTransport } from '../../test/fakeTransport';
import { GroupDeleteDialog } from './GroupDeleteDialog';
import { GroupDialog } from './GroupDialog';

const g = (id: string, parentId: string | null = null): Group => ({
  id,
  name: id.toUpperCase(),
  parentId,
  order: 0,
  createdAt: '',
  updatedAt: '',
});
// a chain five levels deep: d0 (root) … d4
const chain = [g('d0'), g('d1', 'd0'), g('d2', 'd1'), g('d3', 'd2'), g('d4', 'd3'), g('other')];

function fake(handlers: ConstructorParameters<typeof FakeTransport>[0] = {}) {
  const t = new FakeTransport({
    createGroup: ({ name, parentId }) => ({ ...g('new', (parentId as string) ?? null), name }),
    renameGroup: ({ id, name }) => ({ ...g(id as string), name }),
    moveGroup: ({ id }) => g(id as string),
    deleteGroup: () => null,
    ...handlers,
  });
  installTransport(t);
  return t;
}

describe('GroupDialog', () => {
  it('refuses a blank name without calling the engine', () => {
    const t = fake();
    render(<GroupDialog mode="create" groups={chain} onClose={() => {}} onSaved={() => {}} />);
    fireEvent.change(screen.getByLabelText('名称'), { target: { value: '   ' } });
    fireEvent.click(screen.getByRole('button', { name: '保存' }));
    expect(screen.getByText('名称不能为空')).toBeTruthy();
    expect(t.calls).toHaveLength(0);
  });

  it('disables parents at the depth limit and creates under the chosen parent on Enter', async () => {
    const t = fake();
    const saved = vi.fn();
    render(<GroupDialog mode="create" groups={chain} parentId="d3" onClose={() => {}} onSaved={saved} />);
    const full = screen.getByRole('option', { name: 'D4 (已达 5 层上限)' }) as HTMLOptionElement;
    expect(full.disabled).toBe(true);
    expect((screen.getByRole('option', { name: 'D3' }) as HTMLOptionElement).disabled).toBe(false);
    expect((screen.getByLabelText(/父分组/) as HTMLSelectElement).value).toBe('d3');
    const name = screen.getByLabelText('名称');
    expect(document.activeElement).toBe(name);
    fireEvent.change(name, { target: { value: '  读书  ' } });
    fireEvent.submit(name.closest('form')!);
    await waitFor(() => expect(saved).toHaveBeenCalled());
    expect(t.callsOf('createGroup')[0].args).toEqual({ name: '读书', parentId: 'd3' });
    expect(saved).toHaveBeenCalledWith({ groupId: 'new', expand: ['__ungrouped__', 'd3'] });
  });

  it('edit renames only a changed name, moves to the new parent at order 0, and shows engine errors', async () => {
    const t = fake();
    const saved = vi.fn();
    const { unmount } = render(
      <GroupDialog mode="edit" groups={chain} group={chain[1]} onClose={() => {}} onSaved={saved} />,
    );
    expect(screen.queryByRole('option', { name: 'D1' })).toBeNull();
    fireEvent.change(screen.getByLabelText(/父分组/), { target: { value: 'other' } });
    fireEvent.click(screen.getByRole('button', { name: '保存' }));
    await waitFor(() => expect(saved).toHaveBeenCalledWith({ groupId: 'd1', expand: ['other'] }));
    expect(t.callsOf('renameGroup')).toHaveLength(0);
    expect(t.callsOf('moveGroup')[0].args).toEqual({ id: 'd1', parentId: 'other', order: 0 });
    unmount();

    fake({
      moveGroup: () => {
        throw { name: 'Error', message: 'Cannot move group: would create cycle' };
      },
    });
    render(<GroupDialog mode="edit" groups={chain} group={chain[0]} onClose={() => {}} onSaved={saved} />);
    fireEvent.change(screen.getByLabelText(/父分组/), { target: { value: 'd3' } });
    fireEvent.click(screen.getByRole('button', { name: '保存' }));
    expect(await screen.findByText('Cannot move group: would create cycle')).toBeTruthy();
    expect(screen.getByRole('dialog', { name: '修改分组' })).toBeTruthy();
  });

  it('closes on Escape', () => {
    fake();
    const closed = vi.fn();
    render(<GroupDialog mode="rename" groups={chain} group={chain[0]} onClose={closed} onSaved={() => {}} />);
    expect((screen.getByLabelText('名称') as HTMLInputElement).value).toBe('D0');
    fireEvent.keyDown(screen.getByLabelText('名称'), { key: 'Escape' });
    expect(closed).toHaveBeenCalled();
  });
});

describe('GroupDeleteDialog', () => {
  it.each([
    ['移到未分组', false],
    ['连同删除', true],
  ])('with entries, "%s" deletes with deletePages %s', async (button, deletePages) => {
    const t = fake();
    const deleted = vi.fn();
    render(<GroupDeleteDialog group={chain[0]} entryCount={3} childCount={2} onClose={() => {}} onDeleted={deleted} />);
    expect(screen.getByText('该分组下有 3 个档案。请选择：')).toBeTruthy();
    expect(screen.getByText('注：该分组下还有 2 个子分组，将被提升到根。')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: button }));
    await waitFor(() => expect(deleted).toHaveBeenCalled());
    expect(t.callsOf('deleteGroup')[0].args).toEqual({ id: 'd0', deletePages });
  });

  it('without entries asks a short question and stays open on failure', async () => {
    fake({
      deleteGroup: () => {
        throw { name: 'Error', message: 'Failed to parse groups.json: x' };
      },
    });
    const deleted = vi.fn();
    render(<GroupDeleteDialog group={chain[0]} entryCount={0} childCount={1} onClose={() => {}} onDeleted={deleted} />);
    expect(screen.getByRole('alertdialog', { name: '删除分组？' })).toBeTruthy();
    expect(screen.getByText('确认删除「D0」,其下 1 个子分组将提升到根?')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: '删除' }));
    expect(await screen.findByText('Failed to parse groups.json: x')).toBeTruthy();
    expect(deleted).not.toHaveBeenCalled();
  });
});
