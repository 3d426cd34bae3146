import { useEffect, useRef } from 'react';
import { progressModel, STAGES, VARIANTS, type AiStage, type ProgressVariant } from './stages';
import './progress.css';

export interface AiProgressOverlayProps {
  open: boolean;
  currentStep: AiStage | null;
  error: string | null;
  variant?: ProgressVariant;
  steps?: readonly AiStage[];
  onClose?: () => void;
}

/** The stages of a long AI (or merge) operation, or its failure. */
export function AiProgressOverlay({ open, currentStep, error, variant = 'simple', steps, onClose }: AiProgressOverlayProps) {
  const panelRef = useRef<HTMLDivElement>(null);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  const closable = !!error || !currentStep;
  const closableRef = useRef(closable);
  closableRef.current = closable;

  useEffect(() => {
    if (!open) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      // The overlay sits above everything: no dialog underneath reacts to this Escape.
      e.stopPropagation();
      e.preventDefault();
      if (closableRef.current) closeRef.current?.();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [open]);

  useEffect(() => {
    if (open) panelRef.current?.focus();
  }, [open, error]);

  if (!open) return null;
  const info = VARIANTS[variant];
  const model = progressModel(variant, currentStep, steps);

  return (
    <div className="dialog-backdrop ai-progress-backdrop">
      <div
        ref={panelRef}
        className="dialog ai-progress"
        role={error ? 'alertdialog' : 'dialog'}
        aria-modal="true"
        aria-label={error ? info.errorHeading : info.heading}
        aria-busy={!error}
        tabIndex={-1}
      >
        {error ? (
          <div className="ai-progress-error">
            <h2 className="ai-progress-heading ai-progress-heading-error">{info.errorHeading}</h2>
            <p className="ai-progress-error-text" role="alert">
              {error}
            </p>
            <p className="ai-progress-kept">输入已保留，可关闭后重试。</p>
            {onClose && (
              <div className="ai-progress-actions">
                <button type="button" className="button button-primary" onClick={onClose}>
                  关闭
                </button>
              </div>
            )}
          </div>
        ) : (
          <>
            <h2 className="ai-progress-heading">{info.heading}</h2>
            <p className="ai-progress-time">{info.timeHint}</p>
            <div
              className="ai-progress-bar"
              role="progressbar"
              aria-valuemin={0}
              aria-valuemax={100}
              aria-valuenow={Math.round(model.percent)}
            >
              <div className="ai-progress-fill" style={{ width: `${model.percent}%` }} />
            </div>
            <ol className="ai-progress-steps">
              {model.steps.map((step, i) => {
                const state = model.states[i];
                return (
                  <li key={step} className={`ai-step ai-step-${state}`} data-stage={step} data-state={state}>
                    <span className="ai-step-mark" aria-hidden="true">
                      {state === 'done' ? '✓' : state === 'active' ? <span className="ai-step-spinner" /> : ''}
                    </span>
                    <span className="ai-step-text">
                      <span className="ai-step-title">{STAGES[step]?.title ?? step}</span>
                      {state === 'active' && <span className="ai-step-hint">{STAGES[step]?.hint}</span>}
                    </span>
                  </li>
                );
              })}
            </ol>
          </>
        )}
      </div>
    </div>
  );
}
