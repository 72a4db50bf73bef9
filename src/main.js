const { invoke } = window.__BRIDGE__.bridge;
window.addEventListener("DOMContentLoaded", () => { console.log("DOM fully loaded and parsed", invoke); });
