// Fixed values of the page. The support address is a setting: change it here.
export const SUPPORT_EMAIL = 'support@brimvale.app';

/** Shown until the host reports its own version. */
export const APP_VERSION = '1.2.1';

/** The local service used in development when no host answers. */
export const DEV_SERVICE_BASE_URL = 'http://localhost:3000';
