import { fireEvent, render, screen } from '@testing-library/react';
import { createMemoryRouter, RouterProvider } from 'react-router-dom';
import { describe, expect, it, vi } from 'vitest';
import * as reload from './reload';
import { RenderFailure } from './RenderFailure';

function Broken(): never {
  throw new Error('boom');
}

describe('RenderFailure', () => {
  it('stands in for a view that throws, in the program’s language, with a reload', async () => {
    const reloadPage = vi.spyOn(reload, 'reloadPage').mockImplementation(() => {});
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const router = createMemoryRouter([{ path: '*', element: <Broken />, errorElement: <RenderFailure /> }]);
    render(<RouterProvider router={router} />);
    expect(await screen.findByText('页面出错了')).toBeTruthy();
    expect(screen.queryByText(/Unexpected Application Error/)).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: '重新加载' }));
    expect(reloadPage).toHaveBeenCalledTimes(1);
    expect(error.mock.calls.some((args) => String(args[0]).includes('[app] a view failed to draw'))).toBe(true);
    error.mockRestore();
  });
});
