import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { useState } from 'react';
import { MemoryRouter, useLocation } from 'react-router-dom';
import { describe, expect, it } from 'vitest';
import { installTransport } from '../../bridge';
import { ROUTER_FUTURE } from '../../main/routerFuture';
import { FakeTransport } from '../../test/fakeTransport';
import { LintReportDialog } from './HealthReportDialog';

function Host() {
  const [open, setOpen] = useState(true);
  return (
    <>
      <LintReportDialog open={open} onClose={() => setOpen(false)} />
      <output data-testid="state">{`${open} ${useLocation().pathname}`}</output>
    </>
  );
}

function start(runLint: () => unknown) {
  installTransport(new FakeTransport({ runLint }));
  render(
    <MemoryRouter initialEntries={['/']} future={ROUTER_FUTURE}>
      <Host />
    </MemoryRouter>,
  );
}

const base = { generatedAt: '2026-12-15T10:00:00.000Z', totalRelations: 2, totalUnresolved: 1, totalPending: 0 };
const empty = { orphans: [], dangling: [], stale: [], duplicates: [] };

describe('LintReportDialog', () => {
  it('opens the source entry of a broken relation and closes', async () => {
    start(() => ({
      ...base,
      totalPages: 3,
      healthScore: 42,
      issues: {
        ...empty,
        dangling: [
          { sourceId: 's', sourceSlug: '河 流', sourceTitle: '河流', missingTargetId: 'x', missingTargetSlug: 'gone', relationType: 'related', confidence: 0.5 },
        ],
      },
    }));
    expect(screen.getByText('扫描中...')).toBeTruthy();
    const row = await screen.findByRole('button', { name: /河流 → gone/ });
    expect(screen.getByTestId('lint-score').className).toContain('lint-score-poor');
    expect(screen.getByText('断裂关联 · 1')).toBeTruthy();
    fireEvent.click(row);
    expect(screen.getByTestId('state').textContent).toBe('false /entry/%E6%B2%B3%20%E6%B5%81');
  });

  it('says so when nothing was found', async () => {
    start(() => ({ ...base, totalPages: 0, healthScore: 100, issues: empty }));
    await screen.findByText('没有发现问题 — 知识库结构很干净');
    expect(screen.getByText(/^生成于 /)).toBeTruthy();
  });

  it('shows the message of a failed scan', async () => {
    start(() => Promise.reject({ name: 'Error', message: 'library folder missing' }));
    await waitFor(() => expect(screen.getByRole('alert').textContent).toBe('library folder missing'));
  });
});
