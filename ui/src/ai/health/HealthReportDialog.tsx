import { useEffect, useState } from 'react';
import { useNavigate } from 'react-router-dom';
import { Dialog } from '../../views/shared/Dialog';
import { PulseIcon } from '../../views/shared/icons';
import { formatDateTime } from '../../views/shared/time';
import { failureText, runLint, type LintReport } from '../aiBridge';
import { findingSections, scoreTone } from './findings';
import './health.css';

export interface LintReportDialogProps {
  open: boolean;
  onClose: () => void;
}

type ScanState = { status: 'scanning' } | { status: 'failed'; message: string } | { status: 'done'; report: LintReport };

/** The knowledge-base health report: a fresh rule scan each time it opens. */
export function LintReportDialog({ open, onClose }: LintReportDialogProps) {
  if (!open) return null;
  return <LintReportPanel onClose={onClose} />;
}

/** The name the main layout mounts. */
export const HealthReportDialog = LintReportDialog;

function LintReportPanel({ onClose }: { onClose: () => void }) {
  const navigate = useNavigate();
  const [scan, setScan] = useState<ScanState>({ status: 'scanning' });

  useEffect(() => {
    let live = true;
    runLint().then(
      (report) => live && setScan({ status: 'done', report }),
      (err) => live && setScan({ status: 'failed', message: failureText(err, 'lint 失败') }),
    );
    // A scan that ends after the report was closed is dropped.
    return () => {
      live = false;
    };
  }, []);

  const openEntry = (slug: string) => {
    onClose();
    navigate(`/entry/${encodeURIComponent(slug)}`);
  };

  return (
    <Dialog
      title="知识库体检报告"
      icon={<PulseIcon size={17} />}
      onClose={onClose}
      width={680}
      className="lint-report"
      footer={
        <button type="button" className="button" onClick={onClose}>
          关闭
        </button>
      }
    >
      <div className="lint-intro">
        <p className="lint-intro-line">扫描整个 wiki · 挑出 4 类问题：孤儿页、断裂关联、陈旧引用、近似页面</p>
        <p className="lint-intro-small">确定性规则扫描 · 不调 LLM · 毫秒级返回</p>
      </div>
      {scan.status === 'scanning' && (
        <div className="lint-status" role="status">
          <span className="spinner spinner-small" aria-hidden="true" />
          扫描中...
        </div>
      )}
      {scan.status === 'failed' && (
        <div className="error-box" role="alert">
          {scan.message}
        </div>
      )}
      {scan.status === 'done' && <ReportBody report={scan.report} onOpen={openEntry} />}
    </Dialog>
  );
}

function ReportBody({ report, onOpen }: { report: LintReport; onOpen: (slug: string) => void }) {
  const sections = findingSections(report);
  const counters: [string, number, boolean][] = [
    ['页面总数', report.totalPages, false],
    ['关联总数', report.totalRelations, false],
    ['待解析', report.totalUnresolved, report.totalUnresolved > 0],
    ['待确认', report.totalPending, report.totalPending > 0],
  ];
  return (
    <div className="lint-body">
      <div className="lint-summary">
        <div className={`lint-score lint-score-${scoreTone(report.healthScore)}`} data-testid="lint-score">
          <span className="lint-score-value">{report.healthScore}</span>
          <span className="lint-score-label">健康分</span>
        </div>
        {counters.map(([label, value, warn]) => (
          <div key={label} className={warn ? 'lint-counter lint-counter-warn' : 'lint-counter'}>
            <span className="lint-counter-value">{value}</span>
            <span className="lint-counter-label">{label}</span>
          </div>
        ))}
      </div>
      {sections.length === 0 ? (
        <div className="lint-clean">
          <p className="lint-clean-title">没有发现问题 — 知识库结构很干净</p>
          <p className="lint-clean-time">生成于 {formatDateTime(report.generatedAt)}</p>
        </div>
      ) : (
        sections.map((section) => (
          <section key={section.kind} className={`lint-section lint-section-${section.kind}`}>
            <h3 className="lint-section-title">
              {section.title} · {section.rows.length}
            </h3>
            <p className="lint-section-desc">{section.description}</p>
            <ul className="lint-rows">
              {section.rows.map((row) => (
                <li key={row.key}>
                  <button type="button" className="lint-row" onClick={() => onOpen(row.slug)} title={row.title}>
                    <span className="lint-row-title">{row.title}</span>
                    <span className="lint-row-subtitle">{row.subtitle}</span>
                  </button>
                </li>
              ))}
            </ul>
          </section>
        ))
      )}
    </div>
  );
}
