import { useEffect, useRef, useState } from 'react';
import { clearByokKey, getSettings, hasByokKeyMarker, storeByokKey, updateLlmSettings } from '../../bridge';
import { mountSettingsCard } from '../../core/settings/SettingsSlots';
import { SettingsCard } from '../../core/settings/SettingsCard';
import { askConfirm } from '../../views/shared/confirm';
import { TrashIcon } from '../../views/shared/icons';
import {
  failureText,
  llmCatalog,
  llmUsage,
  testLlmConnection,
  type Catalog,
  type ConnectionResult,
  type LlmUsage,
} from '../aiBridge';
import { findProvider, maskApiKey, reconcileSelection, usageView } from './llmSettings';
import './llmSettings.css';

type Mode = 'platform' | 'byok';
type LoadStatus = 'idle' | 'loading' | 'ok' | 'error';

const CATALOG_TTL_MS = 5 * 60 * 1000;
let catalogCache: { catalog: Catalog; at: number } | null = null;

/** The catalogue, from memory when fetched in the last five minutes; failures are not kept. */
async function loadCatalog(): Promise<Catalog> {
  if (catalogCache && Date.now() - catalogCache.at < CATALOG_TTL_MS) return catalogCache.catalog;
  const fetched = await llmCatalog();
  const catalog: Catalog = { providers: Array.isArray(fetched?.providers) ? fetched.providers : [] };
  catalogCache = { catalog, at: Date.now() };
  return catalog;
}

/** Forgets the cached catalogue (tests). */
export function resetCatalogCache(): void {
  catalogCache = null;
}

// The mask of the key typed this session, so the card can say which key is in use
// after it was reopened. The key itself stays with the engine.
let sessionKeyMask: string | null = null;

function storedString(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

export function LlmSettingsCard() {
  const [ready, setReady] = useState(false);
  const [mode, setMode] = useState<Mode>('platform');
  const [provider, setProvider] = useState('');
  const [model, setModel] = useState('');
  const [keyField, setKeyField] = useState('');
  const [keyMask, setKeyMask] = useState<string | null>(sessionKeyMask);
  const [keyInStore, setKeyInStore] = useState(false);
  const [catalog, setCatalog] = useState<Catalog | null>(null);
  const [catalogStatus, setCatalogStatus] = useState<LoadStatus>('idle');
  const [catalogError, setCatalogError] = useState('');
  const [testing, setTesting] = useState(false);
  const [saving, setSaving] = useState(false);
  const [result, setResult] = useState<ConnectionResult | null>(null);
  const [saved, setSaved] = useState<string | null>(null);
  const [usage, setUsage] = useState<LlmUsage | null>(null);
  const [usageStatus, setUsageStatus] = useState<LoadStatus>('idle');
  const [usageError, setUsageError] = useState('');
  const live = useRef(true);
  const usageRun = useRef(0);

  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  const loadUsage = () => {
    const run = ++usageRun.current;
    setUsageStatus('loading');
    setUsage(null);
    llmUsage().then(
      (u) => {
        if (!live.current || run !== usageRun.current) return;
        setUsage(u);
        setUsageStatus('ok');
      },
      (err) => {
        if (!live.current || run !== usageRun.current) return;
        setUsageError(failureText(err, '加载失败'));
        setUsageStatus('error');
      },
    );
  };

  useEffect(() => {
    let selection = { provider: '', model: '' };
    void (async () => {
      try {
        const settings = await getSettings();
        const llm = (settings?.llm ?? {}) as Record<string, unknown>;
        const stored: Mode = llm.mode === 'byok' ? 'byok' : 'platform';
        selection = { provider: storedString(llm.provider), model: storedString(llm.model) };
        if (!live.current) return;
        setMode(stored);
        setProvider(selection.provider);
        setModel(selection.model);
        // Only the mask is kept; the engine reports its in-memory key with the settings.
        if (typeof llm.apiKey === 'string' && llm.apiKey) {
          sessionKeyMask = maskApiKey(llm.apiKey);
          setKeyMask(sessionKeyMask);
        }
        if (stored === 'platform') loadUsage();
      } catch {
        // Defaults stay; the catalogue below still loads.
      }
      if (!live.current) return;
      setReady(true);
      hasByokKeyMarker().then(
        (has) => live.current && setKeyInStore(has === true),
        () => {},
      );
      setCatalogStatus('loading');
      try {
        const loaded = await loadCatalog();
        if (!live.current) return;
        setCatalog(loaded);
        setCatalogStatus('ok');
        const next = reconcileSelection(loaded, selection);
        setProvider((p) => (p === selection.provider ? next.provider : p));
        setModel((m) => (m === selection.model ? next.model : m));
      } catch (err) {
        if (!live.current) return;
        setCatalogError(failureText(err, '目录加载失败'));
        setCatalogStatus('error');
      }
    })();
  }, []);

  const chooseMode = (next: Mode) => {
    if (next === mode) return;
    setMode(next);
    setSaved(null);
    if (next === 'platform') {
      loadUsage();
      // The platform panel has no save button: choosing it is the choice.
      void updateLlmSettings({ mode: 'platform' }).catch((err) =>
        console.error('[Settings] saving the LLM mode failed:', err),
      );
    } else {
      usageRun.current++;
      setUsage(null);
      setUsageStatus('idle');
      setUsageError('');
    }
  };

  const save = async (typedKey: string) => {
    await updateLlmSettings({ mode, provider: provider || null, model: model || null, ...(typedKey ? { apiKey: typedKey } : {}) });
    if (typedKey) {
      sessionKeyMask = maskApiKey(typedKey);
      setKeyMask(sessionKeyMask);
      try {
        await storeByokKey(typedKey);
        setKeyInStore(true);
      } catch (err) {
        console.error('[Settings] storeByokKey failed (key only in memory this session):', err);
      }
    }
  };

  const onSave = async () => {
    setSaving(true);
    setSaved(null);
    try {
      await save(keyField);
      if (live.current) setSaved('已保存');
    } catch (err) {
      if (live.current) setSaved(`✗ ${failureText(err, '保存失败')}`);
    } finally {
      if (live.current) setSaving(false);
    }
  };

  const onTest = async () => {
    setTesting(true);
    setResult(null);
    setSaved(null);
    const typed = keyField;
    try {
      // Without a typed key the engine uses the key it holds (memory, then the keychain).
      const outcome = await testLlmConnection(typed || undefined, provider || undefined);
      if (!live.current) return;
      setResult(outcome);
      if (outcome.ok) await save(typed);
    } catch (err) {
      if (live.current) setResult({ ok: false, message: failureText(err, '未知错误') });
    } finally {
      if (live.current) setTesting(false);
    }
  };

  const onClear = async () => {
    const confirmed = await askConfirm({
      title: '清除已保存的 API Key?',
      message: '清除后所有依赖大模型的功能(新建档案、网页链接抓取等)将无法使用，需要重新输入。',
      confirmLabel: '清除',
      cancelLabel: '取消',
      danger: true,
    });
    if (!confirmed) return;
    try {
      await clearByokKey();
    } catch (err) {
      console.error('[Settings] clearByokKey failed:', err);
    }
    try {
      await updateLlmSettings({ apiKey: null });
    } catch (err) {
      console.error('[Settings] forgetting the key failed:', err);
    }
    sessionKeyMask = null;
    if (!live.current) return;
    setKeyMask(null);
    setKeyInStore(false);
    setKeyField('');
    setResult(null);
  };

  const selectedProvider = findProvider(catalog, provider);
  const catalogOk = catalogStatus === 'ok';
  const providerMissing = catalogOk && !!provider && !selectedProvider;
  const modelMissing = catalogOk && !!model && !!selectedProvider && !selectedProvider.models.some((m) => m.slug === model);
  const keyKnown = keyMask !== null || keyInStore;
  const busy = testing || saving;

  return (
    <SettingsCard title="大模型模式" slot="llm" className="llm-card">
      <p className="settings-text">「平台密钥」免费但有配额限制,「自带密钥」自己付费但不限速。</p>
      <div className="settings-segmented llm-mode" role="radiogroup" aria-label="大模型模式">
        {(
          [
            ['platform', '平台密钥'],
            ['byok', '自带密钥'],
          ] as const
        ).map(([key, label]) => (
          <button
            key={key}
            type="button"
            role="radio"
            aria-checked={mode === key}
            className={mode === key ? 'is-selected' : undefined}
            disabled={!ready || busy}
            onClick={() => chooseMode(key)}
          >
            {label}
          </button>
        ))}
      </div>

      {mode === 'platform' ? (
        <div className="llm-panel">
          <p className="settings-note">使用 Brimvale 服务自己的密钥调用大模型，无需填写任何 API Key；每月有免费额度。</p>
          <UsageBlock status={usageStatus} usage={usage} error={usageError} />
        </div>
      ) : (
        <div className="llm-panel">
          <div className="settings-fields">
            <div className="field">
              <label htmlFor="llm-provider">服务商</label>
              <select
                id="llm-provider"
                className="input"
                value={catalogOk && selectedProvider ? provider : ''}
                disabled={!catalogOk || busy}
                onChange={(e) => {
                  const next = findProvider(catalog, e.target.value);
                  setProvider(e.target.value);
                  setModel(next?.models[0]?.slug ?? '');
                  setResult(null);
                }}
              >
                {catalogStatus === 'loading' || catalogStatus === 'idle' ? (
                  <option value="">加载目录中…</option>
                ) : catalogStatus === 'error' ? (
                  <option value="">(目录不可用)</option>
                ) : (catalog?.providers.length ?? 0) === 0 ? (
                  <option value="">(暂无可用供应商)</option>
                ) : (
                  <>
                    {!selectedProvider && <option value="" disabled />}
                    {catalog!.providers.map((p) => (
                      <option key={p.slug} value={p.slug}>
                        {p.name}
                      </option>
                    ))}
                  </>
                )}
              </select>
              {providerMissing && <p className="llm-warning">⚠ 已保存的服务商「{provider}」不在最新目录中，请重新选择。</p>}
            </div>
            <div className="field">
              <label htmlFor="llm-model">模型</label>
              <select
                id="llm-model"
                className="input"
                value={selectedProvider?.models.some((m) => m.slug === model) ? model : ''}
                disabled={!catalogOk || !provider || busy}
                onChange={(e) => {
                  setModel(e.target.value);
                  setResult(null);
                }}
              >
                {catalogStatus === 'loading' || catalogStatus === 'idle' ? (
                  <option value="">加载目录中…</option>
                ) : !selectedProvider ? (
                  <option value="">(请先选择服务商)</option>
                ) : selectedProvider.models.length === 0 ? (
                  <option value="">(当前服务商无可用模型)</option>
                ) : (
                  <>
                    {!selectedProvider.models.some((m) => m.slug === model) && <option value="" disabled />}
                    {selectedProvider.models.map((m) => (
                      <option key={m.slug} value={m.slug}>
                        {m.name}
                      </option>
                    ))}
                  </>
                )}
              </select>
              {modelMissing && <p className="llm-warning">⚠ 已保存的模型「{model}」不在最新目录中，请重新选择。</p>}
            </div>
          </div>

          {keyKnown && (
            <div className="llm-saved-key">
              <span>{keyMask !== null ? `✓ 当前 API Key: ${keyMask}` : '✓ API Key 已保存在系统钥匙串'}</span>
              <button
                type="button"
                className="button button-ghost button-small llm-clear"
                title="清除已保存的 API Key"
                aria-label="清除已保存的 API Key"
                onClick={() => void onClear()}
                disabled={busy}
              >
                <TrashIcon size={14} />
              </button>
            </div>
          )}

          <div className="field">
            <label htmlFor="llm-key">API Key</label>
            <input
              id="llm-key"
              className="input"
              type="password"
              autoComplete="off"
              spellCheck={false}
              value={keyField}
              placeholder={keyKnown ? '输入新 API Key(留空则保持不变)' : 'sk-…'}
              onChange={(e) => {
                setKeyField(e.target.value);
                setResult(null);
              }}
            />
            <p className="field-note">Key 只保存在这台电脑上，存放于操作系统的钥匙串(凭据存储)中，不会写入设置文件。</p>
          </div>

          <div className="settings-actions">
            <button type="button" className="button" onClick={() => void onTest()} disabled={!ready || busy}>
              {testing && <span className="spinner spinner-small" aria-hidden="true" />}
              测试连接
            </button>
            <button type="button" className="button button-primary" onClick={() => void onSave()} disabled={!ready || busy}>
              保存
            </button>
          </div>
          {result && (
            <p className={result.ok ? 'llm-result llm-result-ok' : 'llm-result llm-result-error'} role="status">
              {result.ok ? '✓ 连接成功' : `✗ ${result.message}`}
            </p>
          )}
          {saved && (
            <p className={saved.startsWith('✗') ? 'llm-result llm-result-error' : 'llm-result llm-result-ok'} role="status">
              {saved}
            </p>
          )}
        </div>
      )}

      {catalogStatus === 'error' && (
        <p className="llm-result llm-result-error">
          ✗ 无法获取目录： {catalogError}。已保存的 provider/model 保留，请检查网络后重启 app 刷新。
        </p>
      )}
    </SettingsCard>
  );
}

function UsageBlock({ status, usage, error }: { status: LoadStatus; usage: LlmUsage | null; error: string }) {
  if (status === 'loading' || status === 'idle') return <p className="settings-note">加载配额中…</p>;
  if (status === 'error') return <p className="llm-result llm-result-error">✗ 配额加载失败：{error}</p>;
  if (!usage) return null;
  const view = usageView(usage);
  if (!view.limited) return <p className="settings-text llm-usage-unlimited">当前账号的平台用量不受限制。</p>;
  return (
    <div className="llm-usage">
      <div className="llm-usage-line">
        <span>已用</span>
        <span>
          {usage.used.toLocaleString()} / {usage.quota.toLocaleString()} <span className="llm-usage-percent">({view.percent}%)</span>
        </span>
      </div>
      <div className="llm-usage-bar" role="meter" aria-valuemin={0} aria-valuemax={100} aria-valuenow={view.percent} aria-label="已用配额">
        <div className={view.danger ? 'llm-usage-fill llm-usage-danger' : 'llm-usage-fill'} style={{ width: `${view.fill}%` }} />
      </div>
      {usage.currentMonth && <p className="settings-note">数据周期：{usage.currentMonth}</p>}
    </div>
  );
}

mountSettingsCard('llm', LlmSettingsCard);
