// The built page with a stand-in bridge, dumped by Chromium itself (no test driver):
//   node --import tsx tests/harness/standin.ts <scenario>
// Scenarios: main, chat, chat-allow, settings-about, settings-autostart, history-delete.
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
};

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
    pre.textContent = JSON.stringify(globalThis.__fake.calls.filter((call) => watched.includes(call.cmd)).map((call) => ({ cmd: call.cmd, args: call.args })));
    document.body.appendChild(pre);
  }, 1500);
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
        ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--window-size=900,640', '--virtual-time-budget=5000', '--dump-dom', `${server.url}/index.html`],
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
