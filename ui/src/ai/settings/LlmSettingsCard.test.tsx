import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, it } from 'vitest';
import { installTransport } from '../../bridge';
import { FakeTransport } from '../../test/fakeTransport';
import { ConfirmHost } from '../../views/shared/confirm';
import { LlmSettingsCard, resetCatalogCache } from './LlmSettingsCard';

const catalog = {
  providers: [
    { slug: 'openai', name: 'OpenAI', models: [{ slug: 'gpt-a', name: 'GPT A' }] },
    { slug: 'deepseek', name: 'DeepSeek', models: [{ slug: 'ds-chat', name: 'DS Chat' }] },
  ],
};

function start(llm: Record<string, unknown>, handlers: ConstructorParameters<typeof FakeTransport>[0] = {}) {
  const fake = new FakeTransport({
    getSettings: () => ({ llm: { apiKey: null, ...llm } }),
    hasByokKeyMarker: () => false,
    llmCatalog: () => catalog,
    llmUsage: () => ({ quota: 1000, used: 950, remaining: 50, currentMonth: '2026-12' }),
    updateLlmSettings: () => ({}),
    storeByokKey: () => null,
    clearByokKey: () => null,
    ...handlers,
  });
  installTransport(fake);
  render(
    <>
      <LlmSettingsCard />
      <ConfirmHost />
    </>,
  );
  return fake;
}

beforeEach(() => resetCatalogCache());

describe('LlmSettingsCard', () => {
  it('preselects the first provider for a stored one the catalogue dropped, storing nothing', async () => {
    const fake = start({ mode: 'byok', provider: 'gone', model: 'old' });
    await waitFor(() => expect((screen.getByLabelText('服务商') as HTMLSelectElement).value).toBe('openai'));
    expect((screen.getByLabelText('模型') as HTMLSelectElement).value).toBe('gpt-a');
    expect(fake.callsOf('updateLlmSettings')).toEqual([]);
  });

  it('saves the selection and the typed key after a successful test, showing only a mask', async () => {
    const fake = start({ mode: 'byok', provider: 'openai', model: 'gpt-a' }, { testLlmConnection: () => ({ ok: true, message: '' }) });
    await waitFor(() => expect((screen.getByLabelText('服务商') as HTMLSelectElement).disabled).toBe(false));
    fireEvent.change(screen.getByLabelText('服务商'), { target: { value: 'deepseek' } });
    fireEvent.change(screen.getByLabelText('API Key'), { target: { value: 'sk-secret-0123abcd' } });
    fireEvent.click(screen.getByRole('button', { name: '测试连接' }));
    await screen.findByText('✓ 连接成功');
    await waitFor(() => expect(fake.callsOf('storeByokKey')).toHaveLength(1));
    expect(fake.callsOf('testLlmConnection')[0].args).toEqual({ apiKey: 'sk-secret-0123abcd', provider: 'deepseek' });
    expect(fake.callsOf('updateLlmSettings')[0].args).toEqual({ mode: 'byok', provider: 'deepseek', model: 'ds-chat', apiKey: 'sk-secret-0123abcd' });
    expect(screen.getByText('✓ 当前 API Key: ****abcd')).toBeTruthy();
    expect(document.body.textContent).not.toContain('sk-secret');
  });

  it('clears the key after the confirmation', async () => {
    const fake = start({ mode: 'byok', provider: 'openai', model: 'gpt-a' }, { hasByokKeyMarker: () => true });
    fireEvent.click(await screen.findByRole('button', { name: '清除已保存的 API Key' }));
    fireEvent.click(await screen.findByRole('button', { name: '清除' }));
    await waitFor(() => expect(screen.queryByText('✓ API Key 已保存在系统钥匙串')).toBeNull());
    expect(fake.callsOf('clearByokKey')).toHaveLength(1);
    expect(fake.callsOf('updateLlmSettings').map((c) => c.args)).toEqual([{ apiKey: null }]);
  });

  it('shows usage in platform mode and stores the mode when chosen', async () => {
    const fake = start({ mode: 'byok', provider: 'openai', model: 'gpt-a' });
    await screen.findByLabelText('服务商');
    fireEvent.click(screen.getByRole('radio', { name: '平台密钥' }));
    await screen.findByText('(95%)');
    expect(screen.getByRole('meter').querySelector('.llm-usage-danger')).not.toBeNull();
    expect(screen.getByText('数据周期：2026-12')).toBeTruthy();
    expect(fake.callsOf('updateLlmSettings').map((c) => c.args)).toEqual([{ mode: 'platform' }]);
  });

  it('reports a catalogue that cannot be fetched and keeps the stored choice', async () => {
    const fake = start(
      { mode: 'byok', provider: 'openai', model: 'gpt-a' },
      { llmCatalog: () => Promise.reject({ name: 'NetworkError', message: 'offline' }) },
    );
    await screen.findByText('✗ 无法获取目录： offline。已保存的 provider/model 保留，请检查网络后重启 app 刷新。');
    expect((screen.getByLabelText('服务商') as HTMLSelectElement).disabled).toBe(true);
    expect(screen.getByText('(目录不可用)')).toBeTruthy();
    expect(fake.callsOf('updateLlmSettings')).toEqual([]);
  });
});
