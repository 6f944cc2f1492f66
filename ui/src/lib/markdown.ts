// A small Markdown-to-HTML converter: a fixed sequence of line and pattern rewrites over text
// that is HTML-escaped first, so the only markup in the result is the markup these rules make.
// The HTML carries inline styles with the theme tokens and needs no style sheet of its own.

export function escapeHtml(text: string): string {
  return text
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#039;');
}

// C0 and C1 controls: browsers drop some of them from URLs, so "java\tscript:" would still
// name a script. They are removed before the scheme is looked at.
// eslint-disable-next-line no-control-regex
const CONTROLS = /[\u0000-\u001f\u007f-\u009f]/g;
const SCHEME = /^([^/?#]*):/;
const ALLOWED_SCHEMES = new Set(['http', 'https', 'mailto']);

/**
 * A link or image target that is safe to put in an attribute: http, https and mailto
 * addresses, "#" anchors and relative references pass (without control characters and
 * surrounding blanks); anything else becomes "#".
 */
export function sanitizeUrl(target: string): string {
  const url = target.replace(CONTROLS, '').trim();
  const scheme = SCHEME.exec(url);
  if (scheme && !ALLOWED_SCHEMES.has(scheme[1].toLowerCase())) return '#';
  return url;
}

// The tags of images and link openings are parked behind placeholders as soon as they are
// built, so that no later rule (lists, quotes, paragraphs) can write its markup into one of
// their attribute values. The two placeholder characters are private-use code points; in
// the input they are written as character references, so the input cannot forge one.
const PARK_OPEN = '\ue000';
const PARK_CLOSE = '\ue001';
const PARKED = /\ue000(\d+)\ue001/g;

function escapeText(text: string): string {
  return escapeHtml(text)
    .replace(/\ue000/g, '&#57344;')
    .replace(/\ue001/g, '&#57345;');
}

const ENTITIES: Record<string, string> = {
  '&amp;': '&',
  '&lt;': '<',
  '&gt;': '>',
  '&quot;': '"',
  '&#039;': "'",
};
const unescapeHtml = (text: string) =>
  text.replace(/&(?:amp|lt|gt|quot|#039);/g, (e) => ENTITIES[e]);

const P = '<p style="margin:0.5em 0">';
const UL = '<ul style="margin:0.5em 0;padding-left:1.5em">';
const CELL = 'padding:4px 10px;border:1px solid var(--border-default);font-size:0.9em;';
const SEPARATOR_CELL = /^[\s\-:]+$/;

function isTableLine(line: string): boolean {
  const t = line.trim();
  return t.startsWith('|') && t.endsWith('|');
}

function renderTable(lines: string[]): string {
  const rows = lines
    .map((line) => line.split('|').slice(1, -1))
    .filter((cells) => cells.length > 0 && !cells.every((c) => SEPARATOR_CELL.test(c)));
  const html = rows.map((cells, i) => {
    const tag = i === 0 ? 'th' : 'td';
    const style = i === 0 ? `${CELL}font-weight:600;` : CELL;
    const inner = cells.map((c) => `<${tag} style="${style}">${escapeText(c.trim())}</${tag}>`);
    return `<tr>${inner.join('')}</tr>`;
  });
  return `<table style="border-collapse:collapse;width:auto;margin:0.5em 0">${html.join('')}</table>`;
}

const HEADINGS: [string, string, string][] = [
  ['#### ', 'h4', 'font-size:1em;font-weight:600;margin:0.8em 0 0.4em'],
  ['### ', 'h3', 'font-size:1.1em;font-weight:600;margin:1em 0 0.4em'],
  ['## ', 'h2', 'font-size:1.25em;font-weight:700;margin:1.2em 0 0.4em'],
  ['# ', 'h1', 'font-size:1.5em;font-weight:700;margin:1.4em 0 0.5em'],
];

export function renderMarkdown(text: string): string {
  const parked: string[] = [];
  const park = (tag: string) => `${PARK_OPEN}${parked.push(tag) - 1}${PARK_CLOSE}`;
  const unpark = (s: string) => s.replace(PARKED, (_, i: string) => parked[Number(i)]);
  // Alt text is already escaped; a double quote in it can only come from earlier markup.
  const altValue = (alt: string) => unpark(alt).replace(/"/g, '&quot;');
  // Targets are looked at as the browser will read them: with the references decoded.
  const urlValue = (target: string) => escapeHtml(sanitizeUrl(unescapeHtml(unpark(target))));

  const input = text.split('\n');
  const lines: string[] = [];
  for (let i = 0; i < input.length;) {
    if (!isTableLine(input[i])) {
      lines.push(escapeText(input[i++]));
      continue;
    }
    const start = i;
    while (i < input.length && isTableLine(input[i])) i++;
    lines.push(renderTable(input.slice(start, i)));
  }

  let html = lines.join('\n');
  html = html.replace(
    /```(\w*)\n([\s\S]*?)```/g,
    '<pre style="background:var(--bg-surface-elevated);padding:8px;border-radius:4px;overflow-x:auto;font-size:0.85em"><code class="lang-$1">$2</code></pre>',
  );
  html = html.replace(
    /`([^`]+)`/g,
    '<code style="background:var(--bg-surface-elevated);padding:1px 4px;border-radius:3px;font-size:0.85em">$1</code>',
  );
  for (const [marker, tag, style] of HEADINGS)
    html = html.replace(
      new RegExp(`^${marker}(.+)$`, 'gm'),
      `<${tag} style="${style}">$1</${tag}>`,
    );
  html = html
    .replace(/\*\*\*(.+?)\*\*\*/g, '<strong><em>$1</em></strong>')
    .replace(/\*\*(.+?)\*\*/g, '<strong>$1</strong>')
    .replace(/\*(.+?)\*/g, '<em>$1</em>')
    .replace(/~~(.+?)~~/g, '<del>$1</del>');
  html = html.replace(/!\[([^\]]*)\]\(([^)]+)\)/g, (_, alt: string, target: string) =>
    park(`<img alt="${altValue(alt)}" src="${urlValue(target)}" style="max-width:100%" />`),
  );
  html = html.replace(
    /\[([^\]]+)\]\(([^)]+)\)/g,
    (_, label: string, target: string) =>
      `${park(`<a href="${urlValue(target)}" style="color:var(--brand-accent)">`)}${label}</a>`,
  );
  html = html
    .replace(/^[-*+] (.+)$/gm, '<li>$1</li>')
    .replace(
      /^&gt; (.+)$/gm,
      '<blockquote style="border-left:3px solid var(--border-default);padding-left:12px;color:var(--text-secondary);margin:0.5em 0">$1</blockquote>',
    )
    .replace(
      /^-{3,}$/gm,
      '<hr style="border:none;border-top:1px solid var(--border-default);margin:1em 0"/>',
    )
    .replace(/^<li>.*<\/li>$/gm, `${UL}$&</ul>`)
    .replace(new RegExp(`</ul>\\s*${UL}`, 'g'), '')
    .replace(/\n\n/g, `</p>${P}`)
    .replace(/\n/g, '<br/>');
  return unpark(`<div style="line-height:1.6">${P}${html}</p></div>`);
}

/**
 * Click handler for a block showing rendered Markdown: a link never navigates the page;
 * a web address opens in the user's browser through `open`.
 */
export function markdownLinkClick(
  e: { target: EventTarget | null; preventDefault: () => void },
  open: (url: string) => Promise<unknown>,
) {
  const link = e.target instanceof Element ? e.target.closest('a') : null;
  if (!link) return;
  e.preventDefault();
  const href = link.getAttribute('href') ?? '';
  if (/^https?:/i.test(href)) open(href).catch((err) => console.error('링크 열기 실패:', err));
}
