// The built page with a stand-in bridge, dumped by Chromium itself (no test driver):
//   node --import tsx tests/harness/standin.ts <scenario>
// Scenarios: main, chat, chat-allow, feishu, settings-about, settings-autostart, history-delete.
// Copies the build under test next to a stand-in bridge script (the fake bridge, a window
// label, settings and answers, and a short scripted scenario), serves it on 127.0.0.1 and
// prints what `chromium --headless --dump-dom` prints for it. The scenario writes the calls it
// watches into <pre id="standin-calls"> so that they show in the dump.
import { execFile } from 'node:child_process';
import { cpSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { distDir, serveDist } from './server';

const CHROMIUM = process.env.MURMO_CHROMIUM ?? '/usr/bin/chromium';
const scenarioName = process.argv[2] ?? 'main';

const longCommand = `rsync -av --delete ~/Projects/ /mnt/backup/projects/ && find /mnt/backup -name '*.tmp' -delete && rm -rf ~/Projects/old-build-artifacts-2025`;

interface Scenario {
  options: Record<string, unknown>;
  /** Runs in the page once it has loaded (plain script). */
  script: string;
  watched: string[];
  /** When the watched calls are written down, in ms after the page loaded (default 1500). */
  callsAt?: number;
}

const defaultConfig = () => {
  const source = readFileSync(new URL('./fakeBridge.js', import.meta.url), 'utf8');
  const sandbox: { globalThis: Record<string, unknown> } = { globalThis: {} };
  new Function('globalThis', source)(sandbox.globalThis);
  return structuredClone(sandbox.globalThis.__fakeNativeDefaultConfig) as any;
};

const scenarios: Record<string, () => Scenario> = {
  main: () => {
    const config = defaultConfig();
    config.general.onboardingCompleted = true;
    config.stats.totalCharsRaw = 3000;
    config.stats.totalDictationSeconds = 1800;
    return {
      options: {
        label: 'main',
        config,
        handlers: {
          get_app_status: { value: { ready: true, checks: [] } },
          get_stt_models: { value: [{ id: 'sensevoice-small', name: 'SenseVoice Small', downloaded: false }] },
          auth_get_status: { value: { isRegistered: true, isLoggedIn: false, user: null, expiresAt: null, serverUrl: '' } },
          auth_refresh_if_needed: { value: null },
        },
      },
      script: '',
      watched: [],
    };
  },
  // The settings window's 关于 shows the running program's version.
  'settings-about': () => settingsScenario(`press('关于');`, []),
  // 登录时启动 changes the login entry, then stores the setting.
  'settings-autostart': () => settingsScenario(`press('登录时启动', 'span');`, ['set_autostart', 'update_config']),
  // The history page deletes its first record after another window appended one unannounced.
  'history-delete': () => {
    const config = defaultConfig();
    config.general.onboardingCompleted = true;
    const record = (id: string, text: string, minutesAgo: number) => ({
      id,
      createdAt: new Date(Date.now() - minutesAgo * 60_000).toISOString(),
      recordType: 'transcription',
      rawText: text,
      polishedText: text,
      injectedText: text,
      chatTurns: [],
    });
    config.history.records = [record('first', '第一条记录', 5), record('second', '第二条记录', 60)];
    return {
      options: {
        label: 'main',
        config,
        handlers: {
          get_app_status: { value: { ready: true, checks: [] } },
          get_stt_models: { value: [] },
          auth_get_status: { value: { isRegistered: true, isLoggedIn: false, user: null, expiresAt: null, serverUrl: '' } },
          auth_refresh_if_needed: { value: null },
        },
      },
      script: `${PRESS}
        press('历史记录');
        setTimeout(() => {
          const stored = globalThis.__fake.config.history.records;
          stored.unshift(Object.assign({}, stored[0], { id: 'from-another-window', injectedText: '另一个窗口的记录' }));
          document.querySelector('[title="删除记录"]').click();
        }, 200);`,
      watched: ['update_config'],
    };
  },
  // The assistant asks before running a command longer than its one-line summary.
  chat: () => chatScenario(false),
  // ... and the user allows it.
  'chat-allow': () => chatScenario(true),
  // The Feishu window with lark-cli signed in as a bot: the set-up page, its detection after
  // 3 s, the verify button, then a user sign-in. Each step's text lands in <pre id="standin-steps">.
  feishu: () => ({
    options: {
      label: 'feishu',
      handlers: {
        feishu_auth_status: { value: FEISHU_BOT },
        feishu_list_chats: { value: [] },
        feishu_fetch_inbox: { value: [] },
        feishu_start_watcher: { value: null },
        feishu_stop_watcher: { value: null },
        terminal_spawn: { value: null },
        terminal_resize: { value: null },
        terminal_write: { value: null },
        terminal_kill: { value: null },
      },
    },
    script: `
      const steps = [];
      const note = (name, text) => steps.push('[' + Math.round(performance.now()) + ' ms] ' + name + ': ' + text);
      const press = (label) => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === label).click();
      const text = () => document.getElementById('root').innerText;
      const rows = () => 'the widget shows ' + document.querySelectorAll('.xterm-rows > div').length + ' rows';
      note('shown', text().split('\\n').slice(0, 9).join(' / '));
      note('terminal', rows());
      setTimeout(() => {
        note('after 3 s', document.querySelector('[data-testid="setup-status"]').innerText);
        setTimeout(() => note('terminal', rows()), 100);
        press('已完成，验证授权');
      }, 3000);
      setTimeout(() => {
        note('verify', document.querySelector('[data-testid="setup-error"]').innerText);
        globalThis.__fake.handlers.feishu_auth_status = { value: ${JSON.stringify(FEISHU_USER)} };
        press('已完成，验证授权');
      }, 3300);
      setTimeout(() => note('signed in', text().split('\\n').slice(1).join(' / ')), 3400);
      setTimeout(() => {
        note('600 ms later', [...document.querySelectorAll('[role="tab"]')].map((tab) => tab.textContent).join(' / '));
        const pre = document.createElement('pre');
        pre.id = 'standin-steps';
        pre.textContent = steps.join('\\n');
        document.body.appendChild(pre);
      }, 4100);`,
    watched: ['feishu_auth_status', 'terminal_spawn', 'terminal_resize', 'terminal_kill'],
    callsAt: 4600,
  }),
};

const FEISHU_BOT = JSON.stringify({ logged_in: false, user_open_id: '', cli: '/opt/bin/lark-cli', raw: '{"identity":"bot"}' });
const FEISHU_USER = JSON.stringify({ logged_in: true, user_open_id: 'ou_me', cli: '/opt/bin/lark-cli', raw: '{"identity":"user"}' });

// Presses the button (or other element) whose own text is exactly the label.
const PRESS = `const press = (label, tag = 'button') =>
  [...document.querySelectorAll(tag)].find((element) => element.textContent.trim() === label).click();`;

function settingsScenario(steps: string, watched: string[]): Scenario {
  const config = defaultConfig();
  config.general.onboardingCompleted = true;
  return {
    options: {
      label: 'settings',
      config,
      handlers: { 'plugin:app|version': { value: '0.1.2' }, set_autostart: { value: null } },
    },
    script: `${PRESS}
${steps}`,
    watched,
  };
}

function chatScenario(allow: boolean): Scenario {
  return {
    options: { label: 'chat', handlers: { tool_confirm_response: { value: null }, floating_deactivate: { value: null } } },
    script: `
      const fake = globalThis.__fake;
      fake.emit('session:state_changed', { state: 'ready', isChat: true, chatHistory: [] });
      fake.emit('tool:confirm_request', {
        call_id: 'call_1',
        tool_name: 'run_command',
        arguments_summary: ${JSON.stringify(`$ ${[...longCommand].slice(0, 80).join('')}`)},
        arguments: { command: ${JSON.stringify(longCommand)} },
      });
      ${
        allow
          ? `setTimeout(() => {
        const allow = [...document.querySelectorAll('button')].find((button) => button.textContent.trim() === '允许');
        allow.click();
      }, 300);`
          : ''
      }`,
    watched: ['tool_confirm_response'],
  };
}

const scenario = scenarios[scenarioName]?.();
if (!scenario) throw new Error(`unknown scenario ${scenarioName}: ${Object.keys(scenarios).join(', ')}`);

const site = mkdtempSync(path.join(tmpdir(), 'murmo-standin-'));
try {
  cpSync(distDir(), site, { recursive: true });
  const bridge = readFileSync(new URL('./fakeBridge.js', import.meta.url), 'utf8');
  writeFileSync(
    path.join(site, 'standin.js'),
    `${bridge}
installFakeBridge(${JSON.stringify(scenario.options)});
window.addEventListener('load', () => {
  setTimeout(() => {
    ${scenario.script}
  }, 500);
  setTimeout(() => {
    const pre = document.createElement('pre');
    pre.id = 'standin-calls';
    const watched = ${JSON.stringify(scenario.watched)};
    // When each call was made, in ms since the page started loading (as the steps are).
    const since = Date.now() - performance.now();
    pre.textContent = JSON.stringify(globalThis.__fake.calls.filter((call) => watched.includes(call.cmd)).map((call) => ({ ms: Math.round(call.t - since), cmd: call.cmd, args: call.args })));
    document.body.appendChild(pre);
  }, ${scenario.callsAt ?? 1500});
});
`,
  );
  const page = readFileSync(path.join(site, 'index.html'), 'utf8').replace('<head>', '<head>\n    <script src="/standin.js"></script>');
  writeFileSync(path.join(site, 'index.html'), page);
  const server = await serveDist(site);
  try {
    // Chromium now and then ends a dump without printing anything on a busy machine: try again,
    // up to three times in all.
    let dump = '';
    for (let attempt = 0; attempt < 3 && dump === ''; attempt++) {
      const { stdout } = await promisify(execFile)(
        CHROMIUM,
        ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--window-size=900,640', `--virtual-time-budget=${Math.max(5000, (scenario.callsAt ?? 0) + 1500)}`, '--dump-dom', `${server.url}/index.html`],
        { maxBuffer: 64 * 1024 * 1024, timeout: 60_000 },
      );
      dump = stdout;
    }
    process.stdout.write(dump);
  } finally {
    await server.close();
  }
} finally {
  rmSync(site, { recursive: true, force: true });
}
