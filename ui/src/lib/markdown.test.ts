import { describe, expect, it, vi } from 'vitest';
import { escapeHtml, markdownLinkClick, renderMarkdown, sanitizeUrl } from './markdown';

const P = '<p style="margin:0.5em 0">';
const wrap = (inner: string) => `<div style="line-height:1.6">${P}${inner}</p></div>`;
const CELL = 'padding:4px 10px;border:1px solid var(--border-default);font-size:0.9em;';
const TH = `<th style="${CELL}font-weight:600;">`;
const TD = `<td style="${CELL}">`;
const TABLE = '<table style="border-collapse:collapse;width:auto;margin:0.5em 0">';
const UL = '<ul style="margin:0.5em 0;padding-left:1.5em">';
const H1 = '<h1 style="font-size:1.5em;font-weight:700;margin:1.4em 0 0.5em">';
const H2 = '<h2 style="font-size:1.25em;font-weight:700;margin:1.2em 0 0.4em">';
const CODE =
  '<code style="background:var(--bg-surface-elevated);padding:1px 4px;border-radius:3px;font-size:0.85em">';
const PRE =
  '<pre style="background:var(--bg-surface-elevated);padding:8px;border-radius:4px;overflow-x:auto;font-size:0.85em">';
const QUOTE =
  '<blockquote style="border-left:3px solid var(--border-default);padding-left:12px;color:var(--text-secondary);margin:0.5em 0">';
const HR = '<hr style="border:none;border-top:1px solid var(--border-default);margin:1em 0"/>';
const A = (href: string) => `<a href="${href}" style="color:var(--brand-accent)">`;
const IMG = (alt: string, src: string) =>
  `<img alt="${alt}" src="${src}" style="max-width:100%" />`;

describe('renderMarkdown', () => {
  it('renders a document with every construct into the exact HTML', () => {
    const input = [
      '# Title',
      'Some **bold**, *em*, ***both***, ~~gone~~ and `code <b>` & "q" \'a\'.',
      '',
      '| Name | Value |',
      '|:---|---:|',
      '| a | **1** |',
      '| b | 2 |',
      'A [link](https://example.com/?a=1&b=2) and ![pic](img/p.png).',
      '',
      '- one',
      '- two',
      '',
      '- three',
      '',
      '> quoted',
      '---',
      '--',
      '```ts',
      'const x = 1;',
      '```',
      '#NoSpace',
      '## Sub\r',
      '- crlf item\r',
    ].join('\n');
    expect(renderMarkdown(input)).toBe(
      wrap(
        `${H1}Title</h1><br/>` +
          `Some <strong>bold</strong>, <em>em</em>, <strong><em>both</em></strong>, <del>gone</del> and ${CODE}code &lt;b&gt;</code> &amp; &quot;q&quot; &#039;a&#039;.` +
          `</p>${P}` +
          `${TABLE}<tr>${TH}Name</th>${TH}Value</th></tr><tr>${TD}a</td>${TD}<strong>1</strong></td></tr><tr>${TD}b</td>${TD}2</td></tr></table><br/>` +
          `A ${A('https://example.com/?a=1&amp;b=2')}link</a> and ${IMG('pic', 'img/p.png')}.` +
          `</p>${P}${UL}<li>one</li><li>two</li><li>three</li></ul>` +
          `</p>${P}${QUOTE}quoted</blockquote><br/>${HR}<br/>--<br/>` +
          `${PRE}<code class="lang-ts">const x = 1;<br/></code></pre><br/>` +
          `#NoSpace<br/>${H2}Sub</h2>\r<br/>${UL}<li>crlf item</li></ul>\r`,
      ),
    );
  });

  it.each([
    ['empty input', '', wrap('')],
    ['a table of separator lines only', '|---|\n| :-: |', wrap(`${TABLE}</table>`)],
    ['a line opening with a bar only', '| a | b', wrap('| a | b')],
    [
      'two lists around plain text',
      '- a\ntext\n- b',
      wrap(`${UL}<li>a</li></ul><br/>text<br/>${UL}<li>b</li></ul>`),
    ],
    ['a starred list line with another star', '* a *b*', wrap('<em> a </em>b*')],
    ['CRLF: no paragraph from a blank line', 'a\r\n\r\nb', wrap('a\r<br/>\r<br/>b')],
    [
      'CRLF: a fence is not recognised',
      '```\r\nx\r\n```',
      wrap(`\`\`${CODE}\r<br/>x\r<br/></code>\`\``),
    ],
    [
      'a heading inside a fence',
      '```\na\n# x\n```',
      wrap(`${PRE}<code class="lang-">a<br/>${H1}x</h1><br/></code></pre>`),
    ],
    ['an HTML comment and tag', '<!-- c --><script>', wrap('&lt;!-- c --&gt;&lt;script&gt;')],
    [
      'a linked image',
      '[![i](a.png)](https://x.io)',
      wrap(`${A('https://x.io')}${IMG('i', 'a.png')}</a>`),
    ],
  ])('%s', (_, input, html) => {
    expect(renderMarkdown(input)).toBe(html);
  });

  it('keeps the markup of nested images and links out of attribute values', () => {
    expect(renderMarkdown('![a ![b](x) c](y)')).toBe(wrap(`${IMG('a ![b', 'x')} c](y)`));
    expect(renderMarkdown('[![x](javascript:alert(1))](y)')).toBe(
      wrap(`${A('y')}${IMG('x', '#')})</a>`),
    );
    expect(renderMarkdown('![`c`](y)')).toBe(
      wrap(IMG(CODE.replace(/"/g, '&quot;') + 'c</code>', 'y')),
    );
  });
});

describe('escapeHtml and sanitizeUrl', () => {
  it('escapes the five characters once each', () => {
    expect(escapeHtml(`&lt; <a href="x" title='y'>`)).toBe(
      '&amp;lt; &lt;a href=&quot;x&quot; title=&#039;y&#039;&gt;',
    );
  });

  it.each([
    ['https://a.io/x?y=1', 'https://a.io/x?y=1'],
    ['HTTP://a.io', 'HTTP://a.io'],
    ['mailto:me@a.io', 'mailto:me@a.io'],
    ['#section', '#section'],
    ['docs/a:b.md', 'docs/a:b.md'],
    ['../x.png', '../x.png'],
    ['  javascript:alert(1)', '#'],
    ['JaVaScRiPt:alert(1)', '#'],
    ['java\tscript:alert(1)', '#'],
    ['java\u0000script:x', '#'],
    ['data:text/html,x', '#'],
    ['vbscript:x', '#'],
    ['file:///etc/passwd', '#'],
    ['blob:https://a.io/1', '#'],
  ])('%j becomes %j', (target, result) => {
    expect(sanitizeUrl(target)).toBe(result);
  });
});

// Every element and attribute the renderer may produce (tbody is the parser's own, around
// table rows); anything else came from the input.
const TAGS = new Set(
  'div p br h1 h2 h3 h4 strong em del code pre table tbody tr th td ul li blockquote hr img a'.split(
    ' ',
  ),
);
const ATTRS = new Set(['style', 'class', 'alt', 'src', 'href']);
const SAFE_URL = /^(https?:|mailto:|#|[^:]*$|[^:]*[/?#])/i;

describe('hostile input', () => {
  const corpus = [
    '<script>alert(1)</script>',
    '<img src=x onerror=alert(1)>',
    '[x](javascript:alert(1))',
    '[x](  JAVASCRIPT:alert(1))',
    '[x](java&#115;cript:alert(1))',
    '[x](java\u0009script:alert(1))',
    '![x](data:image/svg+xml,<svg onload=alert(1)>)',
    '[x](" onmouseover="alert(1))',
    '![a" onerror="alert(1)](y)',
    '![a ![b](x) c](y)',
    '[![x](javascript:alert(1))](y)',
    '[a [b](x" onclick="y) c](z)',
    '![a\n- b" onerror=alert(1) x](y)',
    '![a\n\nb" onerror=alert(1)](y)',
    '[t](a\n> b" onclick=alert(1))',
    '![`x" onerror="alert(1)`](y)',
    '[`a`](`" onclick="b`)',
    '![**a" onerror="b**](c)',
    '| <b>x</b> | [y](javascript:z) |',
    '```"><img src=x onerror=alert(1)>\nx\n```',
    '\ue0000\ue001 [a](\ue0000\ue001)',
    '[x](\u2028javascript:alert(1))',
    "<a href='javascript:x'>y</a>",
    '&lt;script&gt; &amp; &#x3c;',
  ];

  it.each(corpus)('%j produces only allowed tags, attributes and targets', (input) => {
    const html = renderMarkdown(input);
    const doc = new DOMParser().parseFromString(`<body>${html}</body>`, 'text/html');
    for (const el of doc.body.querySelectorAll('*')) {
      expect(TAGS, el.outerHTML).toContain(el.localName);
      for (const attr of el.attributes) {
        expect(ATTRS, el.outerHTML).toContain(attr.name);
        if (attr.name === 'href' || attr.name === 'src') {
          // eslint-disable-next-line no-control-regex
          const value = attr.value.replace(/[\u0000-\u0020\u007f-\u009f\u2028\u2029]/g, '');
          expect(value, el.outerHTML).toMatch(SAFE_URL);
        }
      }
    }
  });
});

describe('link clicks', () => {
  it.each([
    ['https://a.io/x', ['https://a.io/x']],
    ['mailto:me@a.io', []],
    ['#top', []],
    ['docs/x.md', []],
  ])('%s opens %j in the browser and never navigates', (href, opened) => {
    const box = document.createElement('div');
    box.innerHTML = `<a href="${href}"><em>t</em></a>`;
    const open = vi.fn((_url: string) => Promise.resolve());
    const preventDefault = vi.fn();
    markdownLinkClick({ target: box.querySelector('em'), preventDefault }, open);
    expect(preventDefault).toHaveBeenCalled();
    expect(open.mock.calls.map((c) => c[0])).toEqual(opened);
  });
});
