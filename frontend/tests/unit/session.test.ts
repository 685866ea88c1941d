import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { installFakeBridge, settleMicrotasks } from '../harness/nodeBridge';
import type { AppConfig, AppStatus, ModelInfo } from '../../src/bridge/types';
import { defaultConfig } from '../../src/stores/config';
import { buildServiceStatus, describeAsrService } from '../../src/session/serviceStatus';
import {
  checkWorkflowReady,
  requestPermissionsFor,
  startSession,
  subscribeAppStatus,
  WorkflowNotReadyError,
} from '../../src/session/startGate';
import { appendHistoryRecord, buildTranscriptionRecord, newRecordId } from '../../src/session/history';
import { describeWords, summarizeWords } from '../../src/views/toast/words';

type Sections = { [K in keyof AppConfig]?: Partial<AppConfig[K]> };
function configWith(sections: Sections): AppConfig {
  const config = structuredClone(defaultConfig) as unknown as Record<string, Record<string, unknown>>;
  for (const [key, value] of Object.entries(sections)) config[key] = { ...config[key], ...value };
  return config as unknown as AppConfig;
}

const MODELS: ModelInfo[] = [
  { id: 'sensevoice-small', name: 'SenseVoice Small', downloaded: true },
  { id: 'whisper-medium', name: 'Whisper Medium', downloaded: false },
];
const local = (modelId = 'sensevoice-small') => ({ provider: 'sensevoice', modelId, language: 'zh-CN' });
const PERMS_OK: AppStatus = {
  ready: true,
  checks: [
    { id: 'microphone', label: '麦克风', ok: true },
    { id: 'accessibility', label: '辅助功能', ok: true },
  ],
};
const PERMS_MISSING: AppStatus = {
  ready: false,
  checks: [
    { id: 'microphone', label: '麦克风', ok: false, settingsPanel: 'microphone' },
    { id: 'accessibility', label: '辅助功能', ok: true },
  ],
};

describe('service status summary', () => {
  it('gives the rows and texts for each kind of setup', () => {
    type Row = [string, string, boolean, string?];
    const table: Array<{ name: string; config: AppConfig; loggedIn: boolean; ready: boolean; source: string; polishState: string; rows: Row[] }> = [
      {
        name: 'local model, polishing off, signed out',
        config: configWith({ stt: local(), polish: { enabled: false } }),
        loggedIn: false,
        ready: true,
        source: '本地模型',
        polishState: '未开启',
        rows: [
          ['asr', '本地模型 · SenseVoice Small', true],
          ['polish', '未开启', true],
        ],
      },
      {
        name: 'maker cloud recogniser while signed out',
        config: configWith({ polish: { enabled: false } }),
        loggedIn: false,
        ready: false,
        source: '登录账号',
        polishState: '未开启',
        rows: [
          ['account', '未登录', false, 'login'],
          ['asr', '豆包语音 · 需登录', false, 'settings'],
          ['polish', '未开启', true],
        ],
      },
      {
        name: 'maker services while signed in',
        config: configWith({}),
        loggedIn: true,
        ready: true,
        source: '登录账号',
        polishState: '已开启 · 登录账号',
        rows: [
          ['account', '已登录', true],
          ['asr', '豆包语音 · 登录账号', true],
          ['polish', '已开启 · 登录账号', true],
        ],
      },
      {
        name: 'own credentials with a blank access token, built-in polishing signed out',
        config: configWith({ volcAsr: { useBuiltin: false, appId: 'app', accessToken: '   ' } }),
        loggedIn: false,
        ready: false,
        source: '自定义配置',
        polishState: '已开启 · 未就绪',
        rows: [
          ['account', '未登录', false, 'login'],
          ['asr', '豆包语音 · 凭据未填', false, 'settings'],
          ['polish', '已开启 · 需登录', false, 'settings'],
        ],
      },
      {
        name: 'own credentials and own polishing service without a key',
        config: configWith({
          volcAsr: { useBuiltin: false, appId: 'app', accessToken: 'tok' },
          ai: { useBuiltin: false, baseUrl: 'https://llm.example', apiKey: ' ' },
        }),
        loggedIn: false,
        ready: false,
        source: '自定义配置',
        polishState: '已开启 · 未就绪',
        rows: [
          ['asr', '豆包语音 · 自定义配置', true],
          ['polish', '已开启 · API 未填', false, 'settings'],
        ],
      },
      {
        name: 'a local model that is not in the list, own polishing filled',
        config: configWith({ stt: local('tiny-x'), ai: { useBuiltin: false, baseUrl: 'u', apiKey: 'k' } }),
        loggedIn: false,
        ready: false,
        source: '本地模型',
        polishState: '已开启 · 自定义配置',
        rows: [
          ['asr', '本地模型 · tiny-x 未下载', false, 'settings'],
          ['polish', '已开启 · 自定义配置', true],
        ],
      },
      {
        name: 'the cloud recogniser chosen but switched off judges the local model',
        config: configWith({ volcAsr: { enabled: false }, polish: { enabled: false } }),
        loggedIn: false,
        ready: true,
        source: '本地模型',
        polishState: '未开启',
        rows: [
          ['asr', '本地模型 · SenseVoice Small', true],
          ['polish', '未开启', true],
        ],
      },
    ];
    for (const row of table) {
      const status = buildServiceStatus(row.config, row.loggedIn, MODELS);
      assert.equal(status.ready, row.ready, row.name);
      assert.equal(status.source, row.source, row.name);
      assert.equal(status.polishState, row.polishState, row.name);
      const rows = status.checks.map((check): Row => {
        const out: Row = [check.id, check.detail, check.ok];
        if (check.action) out.push(check.action.type);
        return out;
      });
      assert.deepEqual(rows, row.rows, row.name);
      const labels = Object.fromEntries(status.checks.map((check) => [check.id, check.label]));
      assert.deepEqual(labels, { ...(labels.account ? { account: '账号' } : {}), asr: 'ASR 服务', polish: '润色服务' });
      const polish = status.checks.find((check) => check.id === 'polish')!;
      assert.equal(polish.neutral, !row.config.polish.enabled, row.name);
    }
    for (const check of buildServiceStatus(configWith({ ai: { useBuiltin: false } }), false, MODELS).checks) {
      if (check.action) assert.equal(check.action.label, check.action.type === 'login' ? '登录' : '设置');
    }
  });

  it('looks up an empty model id as the small local model, and a missing entry as not downloaded', () => {
    assert.equal(describeAsrService(configWith({ stt: local('') }), false, MODELS).detail, '本地模型 · SenseVoice Small');
    assert.equal(describeAsrService(configWith({ stt: local('') }), false, []).detail, '本地模型 · sensevoice-small 未下载');
    assert.equal(describeAsrService(configWith({ stt: local('whisper-medium') }), false, MODELS).detail, '本地模型 · Whisper Medium 未下载');
  });
});

describe('session start gate', () => {
  const usable = configWith({ stt: local(), polish: { enabled: false } });

  it('starts only when permissions and services are ready, naming the reason otherwise', async () => {
    const table: Array<{ status: AppStatus; config: AppConfig; kind: string; blockReason?: string; message?: string }> = [
      { status: PERMS_OK, config: usable, kind: 'dictation' },
      // Polishing off with no language-model service: a chat still passes.
      { status: PERMS_OK, config: configWith({ stt: local(), polish: { enabled: false }, ai: { useBuiltin: false } }), kind: 'chat' },
      { status: PERMS_OK, config: configWith({ polish: { enabled: false } }), kind: 'dictation', blockReason: 'service', message: '请检查服务是否已就绪' },
      // Polishing on with an unusable service blocks a chat too.
      { status: PERMS_OK, config: configWith({ stt: local(), ai: { useBuiltin: false } }), kind: 'chat', blockReason: 'service', message: '请检查服务是否已就绪' },
      { status: PERMS_MISSING, config: configWith({}), kind: 'dictation', blockReason: 'permissions', message: '系统权限未就绪，请允许麦克风和辅助功能' },
    ];
    for (const row of table) {
      const fake = installFakeBridge({ handlers: { get_app_status: { value: row.status }, get_stt_models: { value: MODELS }, start_session: { value: null } } });
      const sessionConfig =
        row.kind === 'chat'
          ? { mode: 'toggle' as const, enablePolish: false, enableTranslation: false, enableChat: true }
          : { mode: 'toggle' as const, enablePolish: true, enableTranslation: false };
      const outcome = await startSession(sessionConfig, { appConfig: row.config, isLoggedIn: false }).then(
        () => null,
        (error: unknown) => error,
      );
      if (row.blockReason) {
        assert.ok(outcome instanceof WorkflowNotReadyError, JSON.stringify(row));
        assert.equal(outcome.name, 'WorkflowNotReadyError');
        assert.equal(outcome.blockReason, row.blockReason);
        assert.equal(outcome.message, row.message);
        assert.equal(fake.callsOf('start_session').length, 0);
      } else {
        assert.equal(outcome, null, JSON.stringify(row));
        assert.deepEqual(fake.callsOf('start_session').map((call) => call.args), [{ config: sessionConfig }]);
      }
      assert.equal(fake.callsOf('request_platform_permissions').length, 0, 'the gate itself asks for nothing');
    }
  });

  it('hands back failures of the queries and of start_session unchanged', async () => {
    installFakeBridge({ handlers: { get_app_status: { reject: 'status broke' }, get_stt_models: { value: MODELS } } });
    await assert.rejects(startSession({ mode: 'toggle', enablePolish: false }, { appConfig: usable, isLoggedIn: false }), (e) => e === 'status broke');
    const fake = installFakeBridge({
      handlers: {
        get_app_status: { value: PERMS_OK },
        get_stt_models: { value: MODELS },
        start_session: { reject: 'Cannot start session from state: Recording' },
      },
    });
    await assert.rejects(
      startSession({ mode: 'toggle', enablePolish: false }, { appConfig: usable, isLoggedIn: false }),
      (e) => e === 'Cannot start session from state: Recording',
    );
    assert.equal(fake.callsOf('start_session').length, 1);
  });

  it('reports which parts are ready; permissions win over services', async () => {
    installFakeBridge({ handlers: { get_app_status: { value: PERMS_MISSING }, get_stt_models: { value: [] } } });
    assert.deepEqual(await checkWorkflowReady(usable, false), { ready: false, permsReady: false, serviceReady: false, blockReason: 'permissions' });
  });

  it('asks the system for permissions only when they are the reason', async () => {
    const fake = installFakeBridge({ handlers: { request_platform_permissions: { value: null } } });
    await requestPermissionsFor('service');
    assert.equal(fake.callsOf('request_platform_permissions').length, 0);
    await requestPermissionsFor('permissions');
    assert.equal(fake.callsOf('request_platform_permissions').length, 1);
  });

  it('passes announced permission states on, and a fresh one after each settings change', async () => {
    const fake = installFakeBridge({ handlers: { get_app_status: { value: PERMS_OK } } });
    const seen: AppStatus[] = [];
    const stop = await subscribeAppStatus((status) => seen.push(status));
    fake.emit('app:status', PERMS_MISSING);
    fake.emit('config:updated', null);
    await settleMicrotasks();
    assert.deepEqual(seen, [PERMS_MISSING, PERMS_OK]);
    stop();
    assert.equal(fake.listenerCount('app:status') + fake.listenerCount('config:updated'), 0);
  });
});

describe('history append', () => {
  it('makes ids of the time, a dash and six base-36 characters', () => {
    assert.match(newRecordId(), /^\d{13}-[0-9a-z]{6}$/);
    assert.equal(newRecordId(1700000000000, () => 0.999999), '1700000000000-zzzzzz');
    const record = buildTranscriptionRecord({ rawText: 'a', polishedText: null, injectedText: 'a' }, new Date(Date.UTC(2026, 2, 14, 1, 2, 3, 4)));
    assert.deepEqual(Object.keys(record), ['id', 'createdAt', 'recordType', 'rawText', 'polishedText', 'injectedText', 'chatTurns']);
    assert.equal(record.createdAt, '2026-03-14T01:02:03.004Z');
  });

  it('two appends in quick succession go out one after the other, each with its record alone', async () => {
    const fake = installFakeBridge({ handlers: { append_history_record: { defer: true } } });
    fake.config.history.records = [{ id: 'old', createdAt: '', recordType: 'transcription', rawText: 'x', polishedText: null, injectedText: 'x', chatTurns: [] }];
    const first = buildTranscriptionRecord({ rawText: '你好', polishedText: '你好。', injectedText: '你好。', durationSeconds: 1.5 });
    const second = buildTranscriptionRecord({ rawText: 'abc', polishedText: null, injectedText: 'abc', durationSeconds: 2 });
    const done = [appendHistoryRecord(first), appendHistoryRecord(second)];
    await settleMicrotasks();
    // The second waits until the first is stored; neither reads or sends the stored history.
    assert.deepEqual(fake.calls.map((call) => call.cmd), ['append_history_record']);
    fake.settle(fake.pending()[0], { value: null });
    await settleMicrotasks();
    assert.deepEqual(fake.calls.map((call) => [call.cmd, call.args]), [
      ['append_history_record', { record: first }],
      ['append_history_record', { record: second }],
    ]);
    fake.settle(fake.pending()[0], { value: null });
    await Promise.all(done);
  });

  it('a failed append is reported and does not hold up the next', async () => {
    const fake = installFakeBridge({ handlers: { append_history_record: { sequence: [{ reject: 'disk full' }] } } });
    const record = buildTranscriptionRecord({ rawText: 'a', polishedText: null, injectedText: 'a' });
    await assert.rejects(appendHistoryRecord(record), (e) => e === 'disk full');
    delete fake.handlers.append_history_record;
    await appendHistoryRecord(record);
    assert.equal(fake.config.history.records[0].id, record.id);
  });
});

describe('dictionary toast texts', () => {
  const word = (text: string, description?: string) => ({ id: text, text, source: 'auto', frequency: 0, ...(description === undefined ? {} : { description }) });
  it('summarizes and describes the added words', () => {
    assert.equal(summarizeWords([word('Claude')]), 'Claude');
    assert.equal(summarizeWords([word('A'), word('B'), word('C')]), 'A、B、C');
    assert.equal(summarizeWords(['Kubernetes', 'GitHub', 'Claude', 'RAG'].map((t) => word(t))), 'Kubernetes、GitHub 等 4 个');
    assert.equal(describeWords([word('Claude', '一个大模型服务'), word('RAG')]), 'Claude: 一个大模型服务');
    assert.equal(describeWords([word('A', 'x'), word('B', ''), word('C', 'z')]), 'A: x；C: z');
    assert.equal(describeWords([word('A')]), '');
  });
});
