// Loaded into the conformance suite (node --import): every request it makes to the relay
// carries the relay token of NUVREL_RELAY_TOKEN, as an agent's bridge does; the suite itself
// has no way to add a header. Its requests go through fetch, and a few (the DNS rebinding
// scenario's) through undici's request, which is wrapped before the suite imports it.
import { createRequire } from "node:module";

const token = process.env.NUVREL_RELAY_TOKEN;
const target = process.env.NUVREL_RELAY_URL;
const fetchWithoutToken = globalThis.fetch;
globalThis.fetch = (input, init = {}) => {
  const url = typeof input === "string" ? input : input instanceof URL ? input.href : input.url;
  if (!token || !target || !url.startsWith(target)) return fetchWithoutToken(input, init);
  const headers = new Headers(init.headers ?? (input instanceof Request ? input.headers : undefined));
  headers.set("X-Nuvrel-Token", token);
  return fetchWithoutToken(input, { ...init, headers });
};

const undici = createRequire(process.argv[1])("undici");
const requestWithoutToken = undici.request;
undici.request = (url, options = {}) => {
  const href = typeof url === "string" ? url : url instanceof URL ? url.href : String(url);
  if (!token || !target || !href.startsWith(target)) return requestWithoutToken(url, options);
  return requestWithoutToken(url, { ...options, headers: { ...options.headers, "X-Nuvrel-Token": token } });
};
