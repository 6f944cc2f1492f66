import type { ServiceId } from '../../api';

export interface TokenFormField {
  key: string;
  label: string;
  placeholder: string;
  type?: string;
}

export interface ServiceTokenForm {
  label: string;
  fields: TokenFormField[];
  helpUrl: string;
  helpLabel: string;
}

export const SERVICE_TOKEN_FORMS: Record<ServiceId, ServiceTokenForm> = {
  slack: {
    label: 'Slack',
    fields: [{ key: 'token', label: 'Bot Token', placeholder: 'xoxb-...' }],
    helpUrl: 'https://api.slack.com/authentication/token-types#bot',
    helpLabel: 'Slack Bot Token 발급 방법',
  },
  github: {
    label: 'GitHub',
    fields: [{ key: 'token', label: 'Personal Access Token', placeholder: 'ghp_...' }],
    helpUrl: 'https://github.com/settings/tokens',
    helpLabel: 'GitHub PAT 발급 페이지',
  },
  notion: {
    label: 'Notion',
    fields: [{ key: 'token', label: 'Integration Token', placeholder: 'ntn_...' }],
    helpUrl: 'https://www.notion.so/my-integrations',
    helpLabel: 'Notion Integration 생성 페이지',
  },
  jira: {
    label: 'Jira',
    fields: [
      { key: 'url', label: 'Jira URL', placeholder: 'https://your-team.atlassian.net' },
      { key: 'email', label: '이메일', placeholder: 'you@example.com', type: 'email' },
      { key: 'token', label: 'API Token', placeholder: 'ATATT...' },
    ],
    helpUrl: 'https://id.atlassian.com/manage-profile/security/api-tokens',
    helpLabel: 'Atlassian API Token 발급 페이지',
  },
};

export const TOKEN_SERVICE_IDS: readonly ServiceId[] = ['slack', 'github', 'notion', 'jira'];

/** Every field of the form holds something other than blanks. */
export function formComplete(form: ServiceTokenForm, values: Record<string, string>): boolean {
  return form.fields.every((f) => (values[f.key] ?? '').trim() !== '');
}
