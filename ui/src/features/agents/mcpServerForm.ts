import type { McpServerConfig } from '../../api';

export interface EnvRow {
  key: string;
  value: string;
}

export interface ServerForm {
  name: string;
  command: string;
  args: string;
  env: EnvRow[];
  autoStart: boolean;
}

export const EMPTY_SERVER_FORM: ServerForm = {
  name: '',
  command: '',
  args: '',
  env: [],
  autoStart: false,
};

export function formFromConfig(config: McpServerConfig | null): ServerForm {
  if (!config) return { ...EMPTY_SERVER_FORM, env: [] };
  return {
    name: config.name,
    command: config.command ?? '',
    args: (config.args ?? []).join(' '),
    env: Object.entries(config.env ?? {}).map(([key, value]) => ({ key, value })),
    autoStart: config.autoStart ?? false,
  };
}

export const formSubmittable = (f: ServerForm) => f.name.trim() !== '' && f.command.trim() !== '';

/**
 * The stdio configuration the form describes. Arguments split at every run of white space
 * (quotes mean nothing); env keys are trimmed, values kept as typed, a later key wins.
 */
export function configFromForm(
  form: ServerForm,
  editConfig: McpServerConfig | null,
  newId: () => string = () => crypto.randomUUID(),
): McpServerConfig {
  const argsText = form.args.trim();
  const env: Record<string, string> = {};
  let hasEnv = false;
  for (const row of form.env) {
    const key = row.key.trim();
    if (!key) continue;
    env[key] = row.value;
    hasEnv = true;
  }
  const config: McpServerConfig = {
    id: editConfig ? editConfig.id : newId(),
    name: form.name.trim(),
    transport: { type: 'stdio' },
    command: form.command.trim(),
    args: argsText ? argsText.split(/\s+/) : [],
    autoStart: form.autoStart,
  };
  if (hasEnv) config.env = env;
  return config;
}
