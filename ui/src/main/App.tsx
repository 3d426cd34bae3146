import { BrowserRouter } from 'react-router-dom';
import { ROUTER_FUTURE } from './routerFuture';
import { SessionGate } from './SessionGate';
import { Toaster } from './Toaster';

export function App() {
  return (
    <BrowserRouter future={ROUTER_FUTURE}>
      <SessionGate />
      <Toaster />
    </BrowserRouter>
  );
}
