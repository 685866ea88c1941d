// Saves pictures of the main window's screens and dialogs, the chat window's states and
// Markdown messages, dark and light, for looking at by eye:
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

async function nativeDefaults(harness: FrontendHarness): Promise<any> {
  const probe = await harness.open({ label: 'fallback' });
  const config = await probe.page.evaluate(() => (globalThis as any).__fakeNativeDefaultConfig);
  await probe.context.close();
  return config;
}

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

const harness = await FrontendHarness.start();
const mount = await FrontendHarness.start(await buildMountPage());
try {
  const defaults = await nativeDefaults(harness);
  for (const theme of ['dark', 'light'] as const) {
    await wizard(harness, theme, defaults);
    await overview(harness, theme, defaults);
    await chat(harness, theme);
    await markdown(mount, theme);
  }
} finally {
  await harness.stop();
  await mount.stop();
}
