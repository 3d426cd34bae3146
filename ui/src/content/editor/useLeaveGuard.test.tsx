import { act, render, screen, waitFor } from '@testing-library/react';
import { createBrowserRouter, Link, RouterProvider, useNavigate } from 'react-router-dom';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { DATA_ROUTER_FUTURE, PROVIDER_FUTURE } from '../../main/routerFuture';
import { useLeaveGuard } from './useLeaveGuard';

// The real window history of jsdom: a step back or forward arrives as a
// popstate after the call returns, as in the browser.
let dirty = false;
let router: ReturnType<typeof createBrowserRouter> | null = null;

function Guarded({ ask }: { ask: () => Promise<boolean> }) {
  useLeaveGuard(() => dirty, ask);
  const navigate = useNavigate();
  return (
    <>
      <p>editing</p>
      <button type="button" onClick={() => navigate(-1)}>
        back button
      </button>
    </>
  );
}

function renderAt(ask: () => Promise<boolean>) {
  window.history.replaceState(null, '', '/');
  router = createBrowserRouter(
    [
      { path: '/', element: <Link to="/edit">open</Link> },
      { path: '/edit', element: <Guarded ask={ask} /> },
      { path: '/after', element: <p>after</p> },
    ],
    { future: DATA_ROUTER_FUTURE },
  );
  render(<RouterProvider router={router} future={PROVIDER_FUTURE} />);
}

const place = () => ({ path: window.location.pathname, idx: (window.history.state as { idx?: number } | null)?.idx });
const settle = () => act(() => new Promise((resolve) => setTimeout(resolve, 30)));

async function go(to: string) {
  await act(() => router!.navigate(to));
}

// Each case starts on "/edit" with unsaved edits and one step on either side.
async function onEditorWithEdits(ask: () => Promise<boolean>) {
  dirty = false;
  renderAt(ask);
  await go('/edit');
  await go('/after');
  act(() => window.history.back());
  await screen.findByText('editing');
  dirty = true;
}

describe('useLeaveGuard on back and forward', () => {
  afterEach(() => {
    router?.dispose();
    router = null;
  });

  const steps = [
    { name: 'back', step: () => window.history.back(), to: { path: '/', idx: 0 }, shown: 'open' },
    { name: 'forward', step: () => window.history.forward(), to: { path: '/after', idx: 2 }, shown: 'after' },
    { name: 'an in-app back button', step: () => screen.getByText('back button').click(), to: { path: '/', idx: 0 }, shown: 'open' },
  ];

  it.each(steps)('$name: staying keeps the view at its place in the history', async ({ step }) => {
    const ask = vi.fn(() => Promise.resolve(false));
    await onEditorWithEdits(ask);
    act(step);
    await waitFor(() => expect(ask).toHaveBeenCalledTimes(1));
    await settle();
    await settle();
    expect(screen.getByText('editing')).toBeTruthy();
    expect(place()).toEqual({ path: '/edit', idx: 1 });

    // Once the edits are gone, the same step just happens.
    dirty = false;
    act(step);
    await waitFor(() => expect(screen.queryByText('editing')).toBeNull());
    expect(ask).toHaveBeenCalledTimes(1);
  });

  it.each(steps)('$name: leaving takes the step once', async ({ step, to, shown }) => {
    const ask = vi.fn(() => Promise.resolve(true));
    await onEditorWithEdits(ask);
    act(step);
    await screen.findByText(shown);
    await settle();
    await settle();
    expect(ask).toHaveBeenCalledTimes(1);
    expect(place()).toEqual(to);
    expect(screen.queryByText('editing')).toBeNull();
  });

  it('does not ask without unsaved edits', async () => {
    const ask = vi.fn(() => Promise.resolve(false));
    await onEditorWithEdits(ask);
    dirty = false;
    act(() => window.history.back());
    await screen.findByText('open');
    expect(place()).toEqual({ path: '/', idx: 0 });
    expect(ask).not.toHaveBeenCalled();
  });
});
