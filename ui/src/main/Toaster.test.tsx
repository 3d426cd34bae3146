import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { clearToasts, pushToast } from './toastStore';
import { Toaster } from './Toaster';

const titles = () => [...document.querySelectorAll('.toast-title')].map((n) => n.textContent);

beforeEach(() => {
  vi.useFakeTimers();
  render(<Toaster />);
});
afterEach(() => {
  act(() => clearToasts());
  vi.useRealTimers();
});

describe('Toaster', () => {
  it('removes ordinary notifications after 4000 ms and stacks newest last', () => {
    act(() => {
      pushToast({ title: 'first', variant: 'success' });
      vi.advanceTimersByTime(1000);
      pushToast({ title: 'second', description: 'more' });
    });
    expect(titles()).toEqual(['first', 'second']);
    act(() => vi.advanceTimersByTime(2999));
    expect(titles()).toEqual(['first', 'second']);
    act(() => vi.advanceTimersByTime(1));
    expect(titles()).toEqual(['second']);
    act(() => vi.advanceTimersByTime(1000));
    expect(titles()).toEqual([]);
  });

  it('keeps errors and zero-duration notifications until "关闭" is pressed', () => {
    act(() => {
      pushToast({ title: 'broken', variant: 'error' });
      pushToast({ title: 'sticky', variant: 'info', duration: 0 });
      pushToast({ title: 'short error', variant: 'error', duration: 500 });
    });
    act(() => vi.advanceTimersByTime(60_000));
    expect(titles()).toEqual(['broken', 'sticky']);
    expect(screen.getByRole('alert').textContent).toContain('broken');
    fireEvent.click(screen.getAllByRole('button', { name: '关闭' })[0]);
    expect(titles()).toEqual(['sticky']);
  });
});
