import { useCallback, useState } from 'react';
import { Navigate, Route, Routes, useLocation, useMatch, useNavigate } from 'react-router-dom';
import { CreateEntryDialog } from '../ai/create/CreateEntryDialog';
import { HealthReportDialog } from '../ai/health/HealthReportDialog';
import { EntryEditor } from '../content/editor/EntryEditor';
import { SettingsView } from '../core/settings/SettingsView';
import { UpdatePrompt } from '../core/update/UpdatePrompt';
import { EntryDetail } from '../views/entry/EntryDetail';
import { HomeView } from '../views/home/HomeView';
import { RecycleBinView } from '../views/recycle-bin/RecycleBinView';
import { ConfirmHost } from '../views/shared/confirm';
import { Sidebar } from '../views/sidebar/Sidebar';
import './mainLayout.css';

/** The signed-in application: sidebar on the left, routed main area on the right. */
export function MainLayout() {
  const [creating, setCreating] = useState(false);
  const [linting, setLinting] = useState(false);
  const entry = useMatch('/entry/:slug');
  const location = useLocation();
  const navigate = useNavigate();
  const openCreate = useCallback(() => setCreating(true), []);

  const closeCreate = () => {
    setCreating(false);
    // Home opened the dialog for "/?create": drop the key without a new history entry.
    const params = new URLSearchParams(location.search);
    if (location.pathname === '/' && params.has('create')) {
      params.delete('create');
      const rest = params.toString();
      navigate({ pathname: '/', search: rest ? `?${rest}` : '' }, { replace: true });
    }
  };

  return (
    <div className="main-layout">
      <Sidebar activeSlug={entry?.params.slug /* already decoded by the router */} onCreate={openCreate} onHealthReport={() => setLinting(true)} />
      <main className="main-area">
        <Routes>
          <Route index element={<HomeView onCreate={openCreate} />} />
          <Route path="recycle-bin" element={<RecycleBinView />} />
          <Route path="entry/:slug" element={<EntryDetail />} />
          <Route path="edit/:id" element={<EntryEditor />} />
          <Route path="new" element={<EntryEditor />} />
          <Route path="settings" element={<SettingsView />} />
          <Route path="*" element={<Navigate to="/" replace />} />
        </Routes>
      </main>
      <CreateEntryDialog open={creating} onClose={closeCreate} />
      <HealthReportDialog open={linting} onClose={() => setLinting(false)} />
      <ConfirmHost />
      <UpdatePrompt />
    </div>
  );
}
