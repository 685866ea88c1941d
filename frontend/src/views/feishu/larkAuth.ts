// The sign-in report of lark-cli as the native side hands it over (a JSON text with
// snake_case keys), and the reading of it that the Feishu views share.
import { feishuAuthStatus } from '../../bridge/commands';

export interface LarkAuthStatus {
  /** True when lark-cli reports the identity "user". */
  logged_in: boolean;
  /** The signed-in user's open_id; empty when the tool reports none. */
  user_open_id: string;
  /** Path of the lark-cli that was run; absent when the report has none. */
  cli?: string;
  /** The tool's own output. */
  raw: string;
}

/** Reads the report; null when the text is not a JSON object. */
export function parseLarkAuthStatus(text: string): LarkAuthStatus | null {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return null;
  const record = value as Record<string, unknown>;
  const status: LarkAuthStatus = {
    logged_in: record.logged_in === true,
    user_open_id: typeof record.user_open_id === 'string' ? record.user_open_id : '',
    raw: typeof record.raw === 'string' ? record.raw : '',
  };
  if (typeof record.cli === 'string') status.cli = record.cli;
  return status;
}

export const UNREADABLE_AUTH_STATUS = 'lark-cli auth status: unreadable answer';

/** Asks the native side for the report; rejects with the failure's text. */
export async function fetchLarkAuthStatus(): Promise<LarkAuthStatus> {
  const status = parseLarkAuthStatus(await feishuAuthStatus());
  if (status === null) throw UNREADABLE_AUTH_STATUS;
  return status;
}

/** The text of a failed command (commands fail with their text, not an Error). */
export function failureText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

const SECRET_NAME = /token|secret/i;
const MASK = '***';

function maskValue(value: unknown): unknown {
  if (Array.isArray(value)) return value.map(maskValue);
  if (value === null || typeof value !== 'object') return value;
  const masked: Record<string, unknown> = {};
  for (const [name, member] of Object.entries(value as Record<string, unknown>)) {
    masked[name] = SECRET_NAME.test(name) ? MASK : maskValue(member);
  }
  return masked;
}

/**
 * The tool's output as it may be shown: when it is JSON, the values of members whose name
 * holds "token" or "secret" (in any case) read "***", at any depth. Other text is shown as
 * it is.
 */
export function maskedRaw(raw: string): string {
  let value: unknown;
  try {
    value = JSON.parse(raw);
  } catch {
    return raw;
  }
  if (value === null || typeof value !== 'object') return raw;
  return JSON.stringify(maskValue(value), null, raw.includes('\n') ? 2 : undefined);
}
