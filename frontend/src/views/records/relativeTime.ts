// How long ago a history record was made, in the words the history page uses.

const MINUTE_MS = 60_000;
const HOUR_MS = 3_600_000;
const DAY_MS = 86_400_000;

/**
 * "刚刚", "N 分钟前", "N 小时前", "N 天前", or from seven days on the local date as the
 * zh-CN locale writes it (2025/3/14). A time in the future counts as just now; a text that is
 * no date shows nothing.
 */
export function formatRelativeTime(createdAt: string, now: number = Date.now()): string {
  const created = Date.parse(createdAt);
  if (Number.isNaN(created)) return '';
  const elapsed = now - created;
  const minutes = Math.floor(elapsed / MINUTE_MS);
  if (minutes < 1) return '刚刚';
  if (minutes < 60) return `${minutes} 分钟前`;
  const hours = Math.floor(elapsed / HOUR_MS);
  if (hours < 24) return `${hours} 小时前`;
  const days = Math.floor(elapsed / DAY_MS);
  if (days < 7) return `${days} 天前`;
  // The zh-CN locale's default numeric date, written out: a long history shows thousands of
  // dates, and a locale formatter costs many times more per date.
  const date = new Date(created);
  return `${date.getFullYear()}/${date.getMonth() + 1}/${date.getDate()}`;
}
