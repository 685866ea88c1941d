// Icons drawn as one element each: the icon's drawing is a CSS mask over the text colour.
// For lists with thousands of rows, where an inline SVG per icon (an element per stroke, a
// dozen attributes each) costs more to create than the rest of the row.
import type { ReactElement } from 'react';

export interface IconData {
  name: string;
  node: Array<[string, Record<string, string>]>;
}

/**
 * The drawing of an icon module of the icon set ("lucide-react/icons/<name>"), which exports it
 * beside the component.
 */
export function iconDataOf(module: object): IconData {
  const data = (module as { __iconData?: IconData }).__iconData;
  // A module that only renames another icon has no drawing of its own: import that icon's.
  if (data === undefined) throw new Error('icon module without its drawing');
  return data;
}

const ATTRIBUTE = /^[a-z][a-z0-9-]*$/i;

function escapeAttribute(value: string): string {
  return value.replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;');
}

/** The icon as a standalone SVG document, stroked (and filled when `filled`) in black. */
export function iconSvg(icon: IconData, filled = false): string {
  const parts = icon.node.map(([tag, attributes]) => {
    const text = Object.entries(attributes)
      .filter(([name]) => name !== 'key' && ATTRIBUTE.test(name))
      .map(([name, value]) => `${name}="${escapeAttribute(String(value))}"`)
      .join(' ');
    return `<${tag} ${text}/>`;
  });
  return (
    `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="${filled ? 'black' : 'none'}" stroke="black" ` +
    `stroke-width="2" stroke-linecap="round" stroke-linejoin="round">${parts.join('')}</svg>`
  );
}

const defined = new Set<string>();
let sheet: CSSStyleSheet | null = null;

// One rule per icon, in a style sheet of the page's own (no markup, so the page's content
// policy has nothing to say about it).
function iconRule(icon: IconData, filled: boolean, where: 'self' | 'before'): string {
  const name = `mask-icon-${icon.name}${filled ? '-filled' : ''}${where === 'before' ? '-before' : ''}`;
  if (!defined.has(name)) {
    defined.add(name);
    if (sheet === null) {
      sheet = new CSSStyleSheet();
      document.adoptedStyleSheets = [...document.adoptedStyleSheets, sheet];
    }
    const url = `url("data:image/svg+xml,${encodeURIComponent(iconSvg(icon, filled))}")`;
    sheet.insertRule(`.${name}${where === 'before' ? '::before' : ''}{-webkit-mask-image:${url};mask-image:${url}}`);
  }
  return name;
}

const iconClass = (icon: IconData, filled: boolean) => iconRule(icon, filled, 'self');

/**
 * Class names that draw the icon (14 px) in front of an element's content, without an element
 * of its own: for buttons that are only an icon in rows repeated thousands of times.
 */
export function iconBeforeClass(icon: IconData, filled = false): string {
  return `mask-icon-before ${iconRule(icon, filled, 'before')}`;
}

/**
 * An icon in the current text colour; `sizeClass` sets its size (such as "size-3.5"). Without
 * a label it is an empty element, which assistive technology passes over.
 */
export function MaskIcon({ icon, sizeClass, filled = false, label }: { icon: IconData; sizeClass: string; filled?: boolean; label?: string }): ReactElement {
  const className = `mask-icon ${iconClass(icon, filled)} ${sizeClass}`;
  return label ? <span role="img" aria-label={label} className={className} /> : <span className={className} />;
}
