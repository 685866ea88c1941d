// A test-only page that mounts one component of the front end alone, for components no
// window shows by themselves yet. Props come from the query (?props=<json>); what the
// component reports goes to globalThis.__mount.
import { StrictMode, useState, type ReactElement } from 'react';
import { createRoot } from 'react-dom/client';
import { HotkeyRecorder } from '../../../src/hotkey/HotkeyRecorder';
import '../../../src/styles.css';

interface MountState {
  commits: string[];
  setShortcut?: (value: string) => void;
  unmount?: () => void;
}
const mount: MountState = { commits: [] };
(globalThis as unknown as { __mount: MountState }).__mount = mount;

const props = JSON.parse(new URLSearchParams(location.search).get('props') ?? '{}') as {
  title?: string;
  desc?: string;
  shortcut?: string;
  optional?: boolean;
};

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

const root = createRoot(document.getElementById('root')!);
mount.unmount = () => root.unmount();
root.render(
  <StrictMode>
    <RecorderMount />
  </StrictMode>,
);
