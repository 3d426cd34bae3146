import { act, render, screen } from '@testing-library/react';
import { BrowserRouter, Route, Routes, useNavigate } from 'react-router-dom';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ROUTER_FUTURE } from '../../main/routerFuture';
import { useLeaveGuard } from './useLeaveGuard';

function Guarded({ ask }: { ask: () => Promise<boolean> }) {
  useLeaveGuard(() => true, ask);
  return <p>editing</p>;
}

function Start() {
  const navigate = useNavigate();
  return (
    <button type="button" onClick={() => navigate('/edit')}>
      open
    </button>
  );
}

function renderAt(ask: () => Promise<boolean>) {
  window.history.replaceState(null, '', '/');
  render(
    <BrowserRouter future={ROUTER_FUTURE}>
      <Routes>
        <Route path="/" element={<Start />} />
        <Route path="/edit" element={<Guarded ask={ask} />} />
      </Routes>
    </BrowserRouter>,
  );
  act(() => screen.getByText('open').click());
  expect(screen.getByText('editing')).toBeTruthy();
}

// jsdom delivers popstate after history.go returns, as browsers do.
const settle = () => act(() => new Promise((resolve) => setTimeout(resolve, 30)));

describe('useLeaveGuard with back and forward', () => {
  afterEach(() => vi.restoreAllMocks());

  it('stays, with the view and its address, when the answer is to stay', async () => {
    const ask = vi.fn(() => Promise.resolve(false));
    renderAt(ask);
    act(() => window.history.back());
    await settle();
    await settle();
    expect(ask).toHaveBeenCalledTimes(1);
    expect(screen.getByText('editing')).toBeTruthy();
    expect(window.location.pathname).toBe('/edit');
  });

  it('goes back once the answer allows it', async () => {
    const ask = vi.fn(() => Promise.resolve(true));
    renderAt(ask);
    act(() => window.history.back());
    await settle();
    await settle();
    await settle();
    expect(ask).toHaveBeenCalledTimes(1);
    expect(screen.queryByText('editing')).toBeNull();
    expect(screen.getByText('open')).toBeTruthy();
    expect(window.location.pathname).toBe('/');
  });
});
