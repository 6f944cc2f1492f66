export type FileViewType = 'markdown' | 'image' | 'svg' | 'pdf' | 'text' | 'binary';

const TYPES: Record<string, FileViewType> = {};
const table: [FileViewType, string[]][] = [
  ['markdown', ['md', 'mdx']],
  ['image', ['png', 'jpg', 'jpeg', 'gif', 'webp', 'bmp', 'ico']],
  ['svg', ['svg']],
  ['pdf', ['pdf']],
  [
    'text',
    [
      'txt',
      'json',
      'yaml',
      'yml',
      'toml',
      'xml',
      'html',
      'css',
      'js',
      'ts',
      'jsx',
      'tsx',
      'py',
      'rs',
      'go',
      'java',
      'sh',
      'bash',
      'zsh',
      'c',
      'cpp',
      'h',
      'hpp',
      'sql',
      'graphql',
      'env',
      'log',
      'csv',
      'conf',
      'cfg',
      'ini',
      'makefile',
      'dockerfile',
      'gitignore',
    ],
  ],
];
for (const [type, exts] of table) for (const ext of exts) TYPES[ext] = type;

/** The key a file name is looked up by: its extension, or the whole name when it has no dot. */
export function fileTypeKey(name: string): string {
  const dot = name.lastIndexOf('.');
  return (dot >= 0 ? name.slice(dot + 1) : name).toLowerCase();
}

export function fileTypeOf(name: string): FileViewType {
  return Object.prototype.hasOwnProperty.call(TYPES, fileTypeKey(name))
    ? TYPES[fileTypeKey(name)]
    : 'binary';
}
