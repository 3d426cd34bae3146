import { useState } from 'react';
import { Navigate, Route, Routes, useMatch } from 'react-router-dom';
import { CreateEntryDialog } from '../ai/create/CreateEntryDialog';
import { EntryEditor } from '../content/editor/EntryEditor';
import { SettingsView } from '../core/settings/SettingsView';
import { UpdatePrompt } from '../core/update/UpdatePrompt';
import { EntryDetail } from '../views/entry/EntryDetail';
import { HomeView } from '../views/home/HomeView';
import { RecycleBinView } from '../views/recycle-bin/RecycleBinView';
import { Sidebar } from '../views/sidebar/Sidebar';

/** The signed-in application: sidebar on the left, routed main area on the right. */
export function MainLayout() {
  const [creating, setCreating] = useState(false);
  const entry = useMatch('/entry/:slug');
  const openCreate = () => setCreating(true);

  return (
    <div className="main-layout">
      <Sidebar activeSlug={entry?.params.slug} onCreate={openCreate} />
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
      <CreateEntryDialog open={creating} onClose={() => setCreating(false)} />
      <UpdatePrompt />
    </div>
  );
}
