import { createBrowserRouter, RouterProvider } from 'react-router-dom';
import { RenderFailure } from './RenderFailure';
import { DATA_ROUTER_FUTURE, PROVIDER_FUTURE } from './routerFuture';
import { SessionGate } from './SessionGate';
import { Toaster } from './Toaster';

function Root() {
  return (
    <>
      <SessionGate />
      <Toaster />
    </>
  );
}

// A data router, for its blocker: it alone can hold back a step through the
// history (back and forward). The views keep their own <Routes> below one
// catch-all route.
const router = createBrowserRouter([{ path: '*', element: <Root />, errorElement: <RenderFailure /> }], {
  future: DATA_ROUTER_FUTURE,
});

export function App() {
  return <RouterProvider router={router} future={PROVIDER_FUTURE} />;
}
