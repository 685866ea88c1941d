// A test-only page that mounts one component of the front end alone, for components no
// window shows by themselves yet: ?component=recorder (the default), markdown, integrations
// or terminal. Props come from the query (?props=<json>); what the component reports goes to
// globalThis.__mount.
import { StrictMode, useState, type ReactElement } from 'react';
import { createRoot } from 'react-dom/client';
import { HotkeyRecorder } from '../../../src/hotkey/HotkeyRecorder';
import { IntegrationsPage } from '../../../src/views/feishu/IntegrationsPage';
import { MessageMarkdown } from '../../../src/views/feishu/MessageMarkdown';
import { TerminalView } from '../../../src/views/feishu/TerminalView';
import '../../../src/styles.css';

interface MountState {
  commits: string[];
  setShortcut?: (value: string) => void;
  /** Terminal: shows or removes the view (a new shell each time it shows). */
  setTerminalShown?: (shown: boolean) => void;
  unmount?: () => void;
}
const mount: MountState = { commits: [] };
(globalThis as unknown as { __mount: MountState }).__mount = mount;

const query = new URLSearchParams(location.search);
const props = JSON.parse(query.get('props') ?? '{}') as {
  title?: string;
  desc?: string;
  shortcut?: string;
  optional?: boolean;
  /** Markdown: one message each. */
  messages?: Array<{ content: string; isMarkdown?: boolean; className?: string }>;
};
if (query.get('theme') === 'light') document.documentElement.classList.remove('dark');

function MarkdownMount(): ReactElement {
  return (
    <div className="h-full overflow-y-auto bg-white p-4 text-[13px] text-neutral-900 dark:bg-ink dark:text-white">
      {(props.messages ?? []).map((message, index) => (
        <div key={index} data-testid={`message-${index}`} className="mb-3 border-b border-black/10 pb-3 dark:border-white/10">
          <MessageMarkdown content={message.content} isMarkdown={message.isMarkdown} className={message.className} />
        </div>
      ))}
    </div>
  );
}

function RecorderMount(): ReactElement {
  const [shortcut, setShortcut] = useState(props.shortcut ?? '');
  mount.setShortcut = setShortcut;
  return (
    <div className="bg-ink p-4">
      <button id="before" type="button">
        before
      </button>
      <HotkeyRecorder
        title={props.title ?? '语音输入（切换）'}
        desc={props.desc ?? '按一次开始，再按一次停止'}
        shortcut={shortcut}
        optional={props.optional}
        onCommit={(value) => mount.commits.push(value)}
      />
    </div>
  );
}

function TerminalMount(): ReactElement {
  const [shown, setShown] = useState(true);
  mount.setTerminalShown = setShown;
  return <div className="h-full w-full bg-[#0d0d11]">{shown && <TerminalView className="h-full w-full" />}</div>;
}

function IntegrationsMount(): ReactElement {
  return (
    <div className="h-full overflow-y-auto bg-[#f4f4f6] p-8 text-neutral-900 dark:bg-ink dark:text-white">
      <IntegrationsPage />
    </div>
  );
}

const MOUNTS: Record<string, () => ReactElement> = {
  markdown: MarkdownMount,
  integrations: IntegrationsMount,
  terminal: TerminalMount,
  recorder: RecorderMount,
};
const Mounted = MOUNTS[query.get('component') ?? 'recorder'] ?? RecorderMount;

const root = createRoot(document.getElementById('root')!);
mount.unmount = () => root.unmount();
root.render(
  <StrictMode>
    <Mounted />
  </StrictMode>,
);
