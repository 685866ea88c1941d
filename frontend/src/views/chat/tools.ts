// How the chat window names the assistant's tools and shows what a tool is about to do.
import type { ToolConfirmRequestEvent } from '../../bridge/types';

export const TOOL_LABELS: Readonly<Record<string, string>> = {
  run_command: '执行命令',
  write_file: '写入文件',
  move_path: '移动文件',
  delete_path: '删除文件',
  list_directory: '浏览目录',
  read_file: '读取文件',
  open_url: '打开链接',
  open_app: '打开应用',
  get_clipboard: '读取剪贴板',
  set_clipboard: '写入剪贴板',
  web_search: '网络搜索',
  web_fetch: '抓取网页',
  memory_save: '保存记忆',
  memory_recall: '回忆记忆',
  memory_forget: '删除记忆',
  memory_set_core: '设置核心记忆',
};

/** The label of a tool; a tool not in the table is shown by its name. */
export function toolLabel(name: string): string {
  return Object.prototype.hasOwnProperty.call(TOOL_LABELS, name) ? TOOL_LABELS[name] : name;
}

export const RESULT_PREVIEW_LENGTH = 50;

/** The start of a tool's output for the result strip (UTF-16 code units), marked when cut. */
export function resultPreview(output: string): string {
  return output.length > RESULT_PREVIEW_LENGTH ? `${output.slice(0, RESULT_PREVIEW_LENGTH)}…` : output;
}

function stringMember(value: unknown, key: string): string | undefined {
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return undefined;
  const member = (value as Record<string, unknown>)[key];
  return typeof member === 'string' ? member : undefined;
}

function indentedJson(value: unknown): string {
  return JSON.stringify(value, null, 2) ?? String(value);
}

/**
 * What the user approves or refuses, whole: the confirmation line shows the native side's
 * summary cut to its width, and this text is where nothing of a command or a file's content
 * is cut. The summary stands in only when the native side sent no arguments; a call whose
 * arguments do not have the expected shape is its JSON, whole.
 */
export function confirmationText(request: Pick<ToolConfirmRequestEvent, 'tool_name' | 'arguments' | 'arguments_summary'>): string {
  const args = request.arguments;
  if (args === undefined) return request.arguments_summary;
  switch (request.tool_name) {
    case 'run_command': {
      const command = stringMember(args, 'command');
      if (command === undefined) break;
      const workingDir = stringMember(args, 'working_dir');
      return workingDir === undefined ? `$ ${command}` : `$ ${command}\n工作目录：${workingDir}`;
    }
    case 'write_file': {
      const path = stringMember(args, 'path');
      const content = stringMember(args, 'content');
      if (path === undefined || content === undefined) break;
      return `${path}\n────────\n${content}`;
    }
    case 'move_path': {
      const source = stringMember(args, 'source');
      const destination = stringMember(args, 'destination');
      if (source === undefined || destination === undefined) break;
      return `${source} → ${destination}`;
    }
    case 'delete_path': {
      const path = stringMember(args, 'path');
      if (path === undefined) break;
      return path;
    }
  }
  return indentedJson(args);
}
