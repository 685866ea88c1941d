// Build-time configuration shared with the native defaults: keep these equal to the values
// the native side carries.

/** Base address of the maker's web site (the default of `auth.serverUrl`). */
export const MAKER_SITE_URL = 'https://orlenta.com';

/** Domain of the placeholder e-mail addresses the sign-in service gives to Feishu users. */
export const FEISHU_SYNTHETIC_EMAIL_DOMAIN = 'feishu.orlenta.com';
