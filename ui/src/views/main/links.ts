// Addresses the main view links to; they open in the default browser.
// The product website: the default of the `website_url` setting.
export const PRODUCT_WEBSITE = "https://kivo.vandrel.com";
// The maker's website.
export const MAKER_WEBSITE = "https://vandrel.com";
