import '@fontsource/inter/400.css';
import '@fontsource/inter/500.css';
import '@fontsource/inter/600.css';
import '@fontsource/inter/700.css';
import '@fontsource/bricolage-grotesque/400.css';
import '@fontsource/bricolage-grotesque/500.css';
import '@fontsource/bricolage-grotesque/600.css';
import '@fontsource/bricolage-grotesque/700.css';
import '@fontsource/fraunces/400-italic.css';
import '@fontsource/fraunces/500-italic.css';
import '@fontsource/jetbrains-mono/400.css';
import '@fontsource/jetbrains-mono/500.css';
import '@fontsource/jetbrains-mono/600.css';
import '../styles/app.css';

import { createRoot } from 'react-dom/client';
import { connectToHost } from '../bridge';
import { App } from './App';
import { installLinkInterception } from './externalLinks';

connectToHost();
// Before the first render, so no view ever sees an external link click first.
installLinkInterception();

createRoot(document.getElementById('root')!).render(<App />);
