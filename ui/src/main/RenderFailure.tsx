import { useEffect } from 'react';
import { useRouteError } from 'react-router-dom';
import { EmptyState } from '../views/shared/EmptyState';
import { reloadPage } from './reload';

/**
 * What the window shows when a view fails to draw: a way back in (a reload
 * runs the boot again; nothing stored is lost) instead of the router's own
 * page for developers.
 */
export function RenderFailure() {
  const error = useRouteError();
  useEffect(() => console.error('[app] a view failed to draw:', error), [error]);
  return (
    <div className="render-failure">
      <EmptyState
        title="页面出错了"
        hint="档案都还在本地，重新加载即可继续。"
        action={
          <button type="button" className="button button-primary button-small" onClick={reloadPage}>
            重新加载
          </button>
        }
      />
    </div>
  );
}
