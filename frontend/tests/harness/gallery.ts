// Saves pictures of the main window's screens, pages and dialogs, the settings window's
// sections, the chat window's states and Markdown messages, dark and light, for looking at
// by eye:
//   node --import tsx tests/harness/gallery.ts <out-dir>
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { FrontendHarness, type AppWindow, type OpenOptions } from './browser';
import { buildMountPage } from './mountBuild';
import { settlePage, until } from './wait';

const out = path.resolve(process.argv[2] ?? 'gallery');
mkdirSync(out, { recursive: true });

const SIGNED_OUT = { isRegistered: true, isLoggedIn: false, user: null, expiresAt: null, serverUrl: 'https://orlenta.com' };
const SIGNED_IN = {
  ...SIGNED_OUT,
  isLoggedIn: true,
  user: { sub: 'u1', username: 'bob', email: 'bob@example.com', nickname: 'bob', avatarUrl: null },
};
const PERMS_OK = {
  ready: true,
  checks: [
    { id: 'microphone', label: '麦克风', ok: true },
    { id: 'accessibility', label: '辅助功能', ok: true },
  ],
};
const MIC_MISSING = {
  ready: false,
  checks: [
    { id: 'microphone', label: '麦克风', ok: false, settingsPanel: 'microphone' },
    { id: 'accessibility', label: '辅助功能', ok: true },
  ],
};
const MODELS = [{ id: 'sensevoice-small', name: 'SenseVoice Small', downloaded: false }];

type Theme = 'dark' | 'light';

async function shoot(win: AppWindow, name: string, theme: Theme): Promise<void> {
  await settlePage(win);
  await win.page.waitForTimeout(400);
  const file = path.join(out, `${name}-${theme}.png`);
  await win.page.screenshot({ path: file, omitBackground: true });
  console.log(`saved ${file}`);
}

const click = (win: AppWindow, name: string) => win.page.getByRole('button', { name, exact: true }).first().click();

async function mainWindow(harness: FrontendHarness, theme: Theme, defaults: any, edit: (config: any) => void, handlers: OpenOptions['handlers'] = {}) {
  const config = structuredClone(defaults);
  edit(config);
  const win = await harness.open({
    label: 'main',
    theme: theme === 'light' ? 'light' : null,
    config,
    handlers: {
      get_app_status: { value: PERMS_OK },
      get_stt_models: { value: MODELS },
      auth_get_status: { value: SIGNED_OUT },
      auth_refresh_if_needed: { value: null },
      auth_feishu_available: { value: true },
      list_audio_devices: { value: [{ id: 'USB Microphone', name: 'USB Microphone', is_default: true }] },
      ...handlers,
    },
  });
  await win.page.locator('[data-view="MainWindow"]').waitFor();
  return win;
}

async function wizard(harness: FrontendHarness, theme: Theme, defaults: any): Promise<void> {
  const win = await mainWindow(harness, theme, defaults, () => {});
  await win.page.getByText('欢迎使用 murmo').waitFor();
  await shoot(win, 'wizard-1-welcome', theme);
  await click(win, '开始设置');
  await win.page.getByText('麦克风与快捷键').waitFor();
  await shoot(win, 'wizard-2-microphone-hotkeys', theme);
  await win.page.getByRole('textbox', { name: '语音输入 shortcut' }).focus();
  await shoot(win, 'wizard-2-hotkey-capture', theme);
  await win.page.keyboard.press('Escape');
  await click(win, '下一步');
  await win.page.getByText('登录 orlenta 账号').waitFor();
  await shoot(win, 'wizard-3-sign-in', theme);
  await click(win, '下一步');
  await win.page.getByText('自定义服务配置').waitFor();
  await win.page.getByRole('textbox', { name: 'App ID' }).fill('8817263');
  await shoot(win, 'wizard-4-custom-services', theme);
  await click(win, '跳过');
  await win.page.getByText('试用三种模式').waitFor();
  await shoot(win, 'wizard-5-try-it', theme);
  await win.context.close();
}

async function overview(harness: FrontendHarness, theme: Theme, defaults: any): Promise<void> {
  const stats = (config: any) => {
    config.general.onboardingCompleted = true;
    config.stats.totalCharsRaw = 3000;
    config.stats.totalDictationSeconds = 1800;
  };
  let win = await mainWindow(harness, theme, defaults, stats, { get_app_status: { value: MIC_MISSING } });
  await win.page.getByText('Hi，欢迎使用 murmo').waitFor();
  await win.page.getByTestId('permission-banner').waitFor();
  await shoot(win, 'main-overview-not-ready', theme);
  await win.page.getByTestId('service-status').getByRole('button').first().click();
  await shoot(win, 'main-overview-service-rows', theme);
  await click(win, '使用指南');
  await win.page.getByTestId('guide-dialog').waitFor();
  await shoot(win, 'main-guide-dialog', theme);
  await click(win, '知道了');
  await win.page.getByTestId('guide-dialog').waitFor({ state: 'detached' });
  await win.page.getByRole('button', { name: 'Close window' }).click();
  await win.page.getByTestId('close-dialog').waitFor();
  await shoot(win, 'main-close-dialog', theme);
  await click(win, '取消');
  await win.emit('session:error', { message: 'Pipeline start failed: no input device', code: 'pipeline_start_failed' });
  await win.page.getByTestId('session-error').waitFor();
  await shoot(win, 'main-session-error', theme);
  await win.context.close();

  win = await mainWindow(
    harness,
    theme,
    defaults,
    (config) => {
      stats(config);
      config.profile = { occupation: '播客主持人', interests: ['阅读', '摄影'], bio: '' };
      config.general.cloudSyncEnabled = true;
    },
    { auth_get_status: { value: SIGNED_IN }, get_stt_models: { value: [{ ...MODELS[0], downloaded: true }] } },
  );
  await win.page.getByText('服务可用').waitFor();
  await shoot(win, 'main-overview-ready', theme);
  await win.page.getByRole('button', { name: '账号', exact: true }).click();
  await win.page.getByTestId('account-menu').waitFor();
  await shoot(win, 'main-account-menu', theme);
  await win.page.mouse.click(600, 400);
  await click(win, '账号与个性化');
  await win.page.getByTestId('profile-page').waitFor();
  await win.page.getByText('已登录', { exact: true }).waitFor();
  await shoot(win, 'main-profile-signed-in', theme);
  await win.context.close();

  win = await mainWindow(harness, theme, defaults, stats);
  await click(win, '账号与个性化');
  await win.page.getByText('使用飞书账号登录').waitFor();
  await shoot(win, 'main-profile-signed-out', theme);
  await win.context.close();
}

async function chat(harness: FrontendHarness, theme: Theme): Promise<void> {
  const open = async () => {
    const win = await harness.open({ label: 'chat', theme: theme === 'light' ? 'light' : null, viewport: { width: 360, height: 480 } });
    await win.page.locator('[data-view="ChatWindow"]').waitFor();
    await until(() => win.page.evaluate(() => (globalThis as any).__fake.listenerCount('tool:result') > 0), 'listeners');
    return win;
  };
  const history = [
    { role: 'user', content: '帮我看看下载目录里最大的三个文件' },
    { role: 'assistant', content: '下载目录里最大的三个文件是：\n1. ubuntu.iso（4.7 GB）\n2. 录屏.mov（1.2 GB）\n3. 数据集.zip（860 MB）' },
  ];
  let win = await open();
  await win.emit('session:state_changed', { state: 'ready', isChat: true, chatHistory: [] });
  await win.emit('session:state_changed', { state: 'idle', isChat: true });
  await shoot(win, 'chat-welcome', theme);
  await win.emit('session:state_changed', { state: 'ready', isChat: true, chatHistory: history, polishedText: 'x' });
  await win.emit('session:state_changed', { state: 'recording', isChat: true });
  await win.emit('stt:transcript_chunk', { text: '把最大的那个删掉', segment_id: 0, is_final: true, duration_ms: 900 });
  await shoot(win, 'chat-recording', theme);
  await win.emit('session:state_changed', { state: 'processing', isChat: true });
  await win.emit('chat:delta', { delta: '好的', accumulated: '好的，我先确认一下' });
  await win.emit('tool:executing', { tool_name: 'list_directory', call_id: 'c1' });
  await shoot(win, 'chat-tool-running', theme);
  const command = `find ~/Downloads -maxdepth 1 -type f -name 'ubuntu.iso' -print -exec rm -v {} \\; && echo "removed" && ls -la ~/Downloads | head -20 && rm -rf ~/.cache/thumbnails`;
  await win.emit('tool:confirm_request', {
    call_id: 'c2',
    tool_name: 'run_command',
    arguments_summary: `$ ${command.slice(0, 80)}`,
    arguments: { command, working_dir: '/home/bob' },
  });
  await shoot(win, 'chat-tool-confirm', theme);
  await click(win, '允许');
  await win.emit('tool:result', { tool_name: 'run_command', tool_call_id: 'c2', success: true, output: "removed '/home/bob/Downloads/ubuntu.iso'\nremoved\ntotal 2093848 drwxr-xr-x 12 bob bob" });
  await shoot(win, 'chat-tool-result', theme);
  await win.context.close();

  win = await open();
  await win.emit('session:state_changed', { state: 'ready', isChat: true, chatHistory: history, polishedText: 'x' });
  await win.emit('session:error', { message: 'Pipeline start failed: no input device', code: 'pipeline_start_failed' });
  await win.context.grantPermissions(['clipboard-read', 'clipboard-write']);
  await click(win, '复制');
  await win.page.getByText('已复制').waitFor();
  await shoot(win, 'chat-copied', theme);
  await win.context.close();
}

async function markdown(mount: FrontendHarness, theme: Theme): Promise<void> {
  const messages = [
    { content: '**周报** 已发到群里，~~旧版~~ 请看 [文档](https://example.com/doc)。\n第二行紧跟着第一行。', isMarkdown: true },
    {
      content:
        '## 发布计划\n- [x] 确认设计稿\n- [ ] 对排期\n\n1. 先合并 `main`\n2. 再打标签\n\n> 引用：别忘了更新说明\n\n```\nnpm run build\n```\n\n---\n![架构图](https://example.com/diagram.png) <b>HTML 原样</b> [坏链接](javascript:alert(1))',
      isMarkdown: true,
    },
    { content: '# 纯文本消息 *不解析* - 保持原样', isMarkdown: false },
  ];
  const win = await mount.open({
    viewport: { width: 520, height: 520 },
    path: `/index.html?component=markdown&theme=${theme}&props=${encodeURIComponent(JSON.stringify({ messages }))}`,
  });
  await win.page.getByTestId('message-0').waitFor();
  await shoot(win, 'markdown-messages', theme);
  await win.context.close();
}

const minutesAgo = (minutes: number) => new Date(Date.now() - minutes * 60_000).toISOString();
const HISTORY = [
  {
    id: 'h1',
    createdAt: minutesAgo(3),
    recordType: 'transcription',
    rawText: '嗯明天上午十点开周会记得带上上周的数据',
    polishedText: '明天上午十点开周会，记得带上上周的数据。',
    injectedText: '明天上午十点开周会，记得带上上周的数据。',
    chatTurns: [],
    durationSeconds: 6,
  },
  {
    id: 'h2',
    createdAt: minutesAgo(95),
    recordType: 'chat',
    rawText: '那周末呢',
    polishedText: null,
    injectedText: '',
    chatTurns: [
      { role: 'user', content: '明天天气怎么样' },
      { role: 'assistant', content: '明天晴，最高 18 度，适合出门。' },
      { role: 'user', content: '那周末呢' },
      { role: 'assistant', content: '周末有小雨，气温 12 到 15 度。\n出门记得带伞。' },
    ],
  },
  {
    id: 'h3',
    createdAt: minutesAgo(60 * 24 * 2),
    recordType: 'transcription',
    rawText: '把这段翻译成英文',
    polishedText: 'Please send me the final version of the slides by Friday.',
    injectedText: 'Please send me the final version of the slides by Friday.',
    chatTurns: [],
    poorQuality: true,
  },
  {
    id: 'h4',
    createdAt: minutesAgo(60 * 24 * 12),
    recordType: 'transcription',
    rawText: '',
    polishedText: null,
    injectedText: '第一版原型已经上传到共享文件夹，请大家在周三之前看一下。',
    chatTurns: [],
  },
];
const WORDS = [
  { id: 'd1', text: 'Claude', source: 'manual', description: '一个大模型服务', frequency: 12 },
  { id: 'd2', text: 'Kubernetes', source: 'auto', frequency: 4 },
  { id: 'd3', text: '向量数据库', source: 'manual', frequency: 0 },
  { id: 'd4', text: 'OpenTelemetry', source: 'auto', description: '可观测性标准与工具集', frequency: 2 },
];

async function records(harness: FrontendHarness, theme: Theme, defaults: any): Promise<void> {
  const filled = (config: any) => {
    config.general.onboardingCompleted = true;
    config.history.records = structuredClone(HISTORY);
    config.dictionary.words = structuredClone(WORDS);
  };
  let win = await mainWindow(harness, theme, defaults, filled);
  await click(win, '历史记录');
  await win.page.getByTestId('history-page').waitFor();
  await shoot(win, 'main-history', theme);
  await win.page.getByTestId('chat-summary').first().click();
  await shoot(win, 'main-history-chat-open', theme);
  await win.context.grantPermissions(['clipboard-read', 'clipboard-write']);
  await win.page.getByRole('button', { name: '复制' }).first().click();
  await win.page.getByText('已复制！').waitFor();
  await shoot(win, 'main-history-copied', theme);

  await click(win, '词典');
  await win.page.getByTestId('dictionary-page').waitFor();
  await shoot(win, 'main-dictionary', theme);
  await click(win, '新词');
  await win.page.getByRole('textbox', { name: '词汇' }).fill('claude');
  await win.page.getByRole('button', { name: '添加', exact: true }).click();
  await win.page.getByText('该词汇已存在').waitFor();
  await shoot(win, 'main-dictionary-add', theme);
  await click(win, '取消');
  await win.page.getByTestId('dictionary-add-dialog').waitFor({ state: 'detached' });
  await win.page.getByRole('button', { name: '编辑' }).first().click();
  await shoot(win, 'main-dictionary-edit', theme);
  await click(win, '取消');
  await win.page.getByTestId('dictionary-edit-dialog').waitFor({ state: 'detached' });
  await click(win, '导入');
  await win.page.getByRole('textbox', { name: '导入文本' }).fill('Terraform，kubernetes、Helm\nLangChain; 大模型 claude');
  await shoot(win, 'main-dictionary-import', theme);
  await click(win, '取消');
  await win.page.getByTestId('dictionary-import-dialog').waitFor({ state: 'detached' });
  await win.page.evaluate(() => ((globalThis as any).__fake.handlers.export_dictionary = { reject: 'Permission denied (os error 13)' }));
  await click(win, '导出');
  await win.page.getByTestId('export-error').waitFor();
  await shoot(win, 'main-dictionary-export-failed', theme);
  await win.context.close();

  win = await mainWindow(harness, theme, defaults, (config) => {
    config.general.onboardingCompleted = true;
    config.general.cloudSyncEnabled = true;
  });
  await click(win, '历史记录');
  await win.page.getByText('暂无历史记录').waitFor();
  await shoot(win, 'main-history-empty-synced', theme);
  await click(win, '词典');
  await win.page.getByText('还没有词汇').waitFor();
  await shoot(win, 'main-dictionary-empty', theme);
  await click(win, '设置');
  await win.page.locator('[data-view="SettingsWindow"]').waitFor();
  await shoot(win, 'main-settings-dialog', theme);
  await win.context.close();
}

async function settings(harness: FrontendHarness, theme: Theme, defaults: any): Promise<void> {
  const config = structuredClone(defaults);
  config.general.onboardingCompleted = true;
  config.general.autoStart = true;
  config.ai = { ...config.ai, useBuiltin: false, baseUrl: 'https://llm.example.com/v1', model: 'gpt-4o-mini', apiKey: 'sk-example' };
  const win = await harness.open({
    label: 'settings',
    theme: theme === 'light' ? 'light' : null,
    config,
    handlers: {
      get_stt_models: { value: MODELS },
      get_vad_status: { value: { downloaded: false, size: 2000000 } },
      download_stt_model: { defer: true },
      set_autostart: { reject: 'Failed to write autostart entry: Permission denied' },
      'plugin:app|version': { value: '0.1.2' },
    },
  });
  await win.page.locator('[data-view="SettingsWindow"]').waitFor();
  const section = async (label: string) => {
    await win.page.getByRole('navigation', { name: '设置' }).getByRole('button', { name: label }).click();
  };
  await shoot(win, 'settings-general', theme);
  await win.page.getByText('登录时启动').click();
  await win.page.getByTestId('autostart-error').waitFor();
  await shoot(win, 'settings-general-autostart-failed', theme);
  await section('快捷键');
  const toggle = win.page.getByRole('textbox', { name: '语音输入（切换） shortcut' });
  await toggle.focus();
  await win.page.keyboard.down('AltLeft');
  await win.page.keyboard.down('Slash');
  await win.page.keyboard.up('Slash');
  await win.page.keyboard.up('AltLeft');
  await win.page.getByTestId('shortcut-toggle-clash').waitFor();
  await shoot(win, 'settings-shortcuts-clash', theme);
  await win.page.getByRole('textbox', { name: '翻译输入（切换） shortcut' }).focus();
  await shoot(win, 'settings-shortcuts-recording', theme);
  await section('语音识别');
  await win.page.getByRole('button', { name: '下载', exact: true }).click();
  await win.emit('stt:download_progress', { modelId: 'sensevoice-small', percent: 42, bytesDownloaded: 98_000_000 });
  await win.page.getByText('42%').waitFor();
  await shoot(win, 'settings-recognition-downloading', theme);
  await win.page.evaluate(() => {
    const fake = (globalThis as any).__fake;
    const index = fake.pending().find((i: number) => fake.calls[i].cmd === 'download_stt_model');
    fake.settle(index, { error: 'STT error: HTTP error: Failed to connect to 127.0.0.1 port 9: Connection refused' });
  });
  await win.page.getByTestId('download-error-sensevoice-small').waitFor();
  await shoot(win, 'settings-recognition-failed', theme);
  await win.page.getByRole('button', { name: '自定义配置' }).click();
  await win.page.getByTestId('volc-custom-panel').waitFor();
  await shoot(win, 'settings-recognition-custom', theme);
  await section('AI 润色');
  await shoot(win, 'settings-polish', theme);
  await section('翻译');
  await shoot(win, 'settings-translation', theme);
  await section('隐私');
  await shoot(win, 'settings-privacy', theme);
  await section('关于');
  await win.page.getByText('版本 0.1.2').waitFor();
  await shoot(win, 'settings-about', theme);
  await win.context.close();
}

const harness = await FrontendHarness.start();
const mount = await FrontendHarness.start(await buildMountPage());
try {
  const defaults = await harness.nativeDefaults();
  for (const theme of ['dark', 'light'] as const) {
    await wizard(harness, theme, defaults);
    await overview(harness, theme, defaults);
    await records(harness, theme, defaults);
    await settings(harness, theme, defaults);
    await chat(harness, theme);
    await markdown(mount, theme);
  }
} finally {
  await harness.stop();
  await mount.stop();
}
